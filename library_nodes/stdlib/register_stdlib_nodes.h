#pragma once

namespace velk {
namespace codegen {
class LibraryNodeDispatcherRegistry;
}
namespace serializer {
class LibraryNodeSerializerRegistry;
}
} // namespace velk

namespace velk::stdlib {

// The memory, trap and unreachable kinds in the two registries: each emitter under its code
// with the empty implementation type, each JSON converter under its code. Codes already
// registered keep their factories.
void register_stdlib_dispatchers(codegen::LibraryNodeDispatcherRegistry& registry);
void register_stdlib_serializers(serializer::LibraryNodeSerializerRegistry& registry);

} // namespace velk::stdlib
