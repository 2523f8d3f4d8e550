#pragma once

namespace velk {
namespace codegen {
class LibraryNodeDispatcherRegistry;
}
namespace serializer {
class LibraryNodeSerializerRegistry;
}
} // namespace velk

namespace velk::data_flow {

// The metadata, barrier, call and invoke kinds in the two registries: each emitter under its
// code with the empty implementation type, each JSON converter under its code. Codes already
// registered keep their factories.
void register_data_flow_dispatchers(codegen::LibraryNodeDispatcherRegistry& registry);
void register_data_flow_serializers(serializer::LibraryNodeSerializerRegistry& registry);

} // namespace velk::data_flow
