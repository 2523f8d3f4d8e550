/*
 * Enters the data-flow node kinds in the two registries that code generation and the JSON reader
 * and writer look them up in. A kind needs a line in both functions, as neither registry is filled
 * from the other.
 */
#include "library_nodes/data_flow/register_data_flow_nodes.h"

#include "library_nodes/data_flow/barrier_local_node_dispatcher.h"
#include "library_nodes/data_flow/barrier_local_node_serializer.h"
#include "library_nodes/data_flow/call_node_dispatcher.h"
#include "library_nodes/data_flow/call_node_serializer.h"
#include "library_nodes/data_flow/invoke_node_dispatcher.h"
#include "library_nodes/data_flow/invoke_node_serializer.h"
#include "library_nodes/data_flow/metadata_dispatcher.h"
#include "library_nodes/data_flow/metadata_node_serializer.h"
#include "library_nodes/library_node_registration.h"

namespace velk::data_flow {

using library_nodes::register_dispatcher;
using library_nodes::register_serializer;

// Each line pairs an emitter with the node class its constructor takes. A wrong pairing of code
// and class shows up when the factory meets a node and its dynamic_cast throws, not during
// registration.
void register_data_flow_dispatchers(codegen::LibraryNodeDispatcherRegistry& registry) {
    register_dispatcher<CallNodeDispatcher, CallNode>(registry, LibraryNodeType_Call);
    register_dispatcher<InvokeNodeDispatcher, InvokeNode>(registry, LibraryNodeType_Invoke);
    register_dispatcher<BarrierLocalNodeDispatcher, BarrierLocalNode>(registry,
                                                                      LibraryNodeType_BarrierLocal);
    register_dispatcher<MetadataDispatcher, MetadataNode>(registry, LibraryNodeType_Metadata);
}

// The converters are created without arguments, so they need no node class here.
void register_data_flow_serializers(serializer::LibraryNodeSerializerRegistry& registry) {
    register_serializer<MetadataNodeSerializer>(registry, LibraryNodeType_Metadata);
    register_serializer<BarrierLocalNodeSerializer>(registry, LibraryNodeType_BarrierLocal);
    register_serializer<CallNodeSerializer>(registry, LibraryNodeType_Call);
    register_serializer<InvokeNodeSerializer>(registry, LibraryNodeType_Invoke);
}

} // namespace velk::data_flow
