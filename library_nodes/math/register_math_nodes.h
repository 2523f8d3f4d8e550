#pragma once

namespace velk::math {

// The math library-node family's entries in the process-wide registries. Module start-up calls
// both after the default registrations; keys already registered keep their first entry, so a
// second call changes nothing.

// Emitters: "CMath" with the empty implementation type; "DOT" and "GEMM" with "BLAS". BLAS
// nodes without an implementation type have no emitter: they are expanded before code
// generation.
void register_math_dispatchers();

// JSON converters: "CMath" and the legacy "Intrinsic" (one converter), "DOT" and "GEMM".
void register_math_serializers();

} // namespace velk::math
