/*
 * Converts unreachable nodes to and from JSON, where the code is the one field written.
 */
#include "library_nodes/stdlib/unreachable_node_serializer.h"

#include "library_nodes/stdlib/unreachable_node.h"
#include "serializer/library_node_reading.h"

namespace velk::stdlib {

namespace reading = serializer::reading;

nlohmann::json UnreachableNodeSerializer::serialize(const data_flow::LibraryNode& node) {
    // No cast is needed, because the code can be read from the base class.
    return {{"code", node.code().value()}};
}

data_flow::LibraryNode&
UnreachableNodeSerializer::deserialize(const nlohmann::json& object,
                                       builder::StructuredVELKBuilder& builder,
                                       structured_control_flow::Block& block) {
    // With no parameters to read, this check is what ties the object to the node kind.
    reading::check_library_node_code(object, LibraryNodeType_Unreachable);
    DebugInfo debug_info = reading::debug_info_at(object);
    return builder.add_library_node<UnreachableNode>(block, debug_info);
}

} // namespace velk::stdlib
