/*
 * Converts an invoke node to and from JSON through the callee helpers it shares with the call
 * node, write_callee_node and read_callee_node. Here lies just what differs: the class the callee
 * name is read from and the code the reader is given.
 */
#include "library_nodes/data_flow/invoke_node_serializer.h"

#include "library_nodes/data_flow/call_node_serializer.h"
#include "library_nodes/data_flow/invoke_node.h"

namespace velk::data_flow {

nlohmann::json InvokeNodeSerializer::serialize(const LibraryNode& node) {
    // The cast is unchecked, so the node passed in must really be an InvokeNode.
    return write_callee_node(node, static_cast<const InvokeNode&>(node).callee_name());
}

LibraryNode& InvokeNodeSerializer::deserialize(const nlohmann::json& object,
                                               builder::StructuredVELKBuilder& builder,
                                               structured_control_flow::Block& block) {
    CalleeNodeFields fields = read_callee_node(object, LibraryNodeType_Invoke);
    return builder.add_library_node<InvokeNode>(block, fields.debug_info, fields.callee_name,
                                                fields.outputs, fields.inputs);
}

} // namespace velk::data_flow
