#pragma once

namespace velk::math {

// The math library-node family's entries in the process-wide registries. Module start-up calls
// both after the default registrations; keys already registered keep their first entry, so a
// second call changes nothing.

// Emitters: "DOT" and "GEMM" with the implementation type "BLAS". Math nodes without an
// implementation type have no emitter: they are expanded before code generation.
void register_math_dispatchers();

// JSON converters: "DOT" and "GEMM".
void register_math_serializers();

} // namespace velk::math
