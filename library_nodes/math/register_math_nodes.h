#pragma once

namespace velk {
namespace codegen {
class LibraryNodeDispatcherRegistry;
}
namespace serializer {
class LibraryNodeSerializerRegistry;
}
} // namespace velk

namespace velk::math {

// The math library-node family's entries in the two registries, made by the default
// registrations (codegen::register_default_dispatchers and the serializer registry's default
// rows). Keys already registered keep their first entry, so a second call changes nothing.

// Emitters: "CMath" with the empty implementation type; "DOT" and "GEMM" with "BLAS". BLAS
// nodes without an implementation type have no emitter: they are expanded before code
// generation.
void register_math_dispatchers(codegen::LibraryNodeDispatcherRegistry& registry);

// JSON converters: "CMath" and the legacy "Intrinsic" (one converter), "DOT", "GEMM" and the
// tensor kinds ("ml::...").
void register_math_serializers(serializer::LibraryNodeSerializerRegistry& registry);

} // namespace velk::math
