/*
 * Converts the release node to JSON and back; the code is the one member written, as the node has
 * no parameters.
 */
#include "library_nodes/stdlib/free_node_serializer.h"

#include "library_nodes/stdlib/free_node.h"
#include "serializer/library_node_reading.h"

namespace velk::stdlib {

namespace reading = serializer::reading;

nlohmann::json FreeNodeSerializer::serialize(const data_flow::LibraryNode& node) {
    // The double braces make an object with one member; with single braces nlohmann::json would
    // build a two-element array.
    return {{"code", node.code().value()}};
}

data_flow::LibraryNode& FreeNodeSerializer::deserialize(const nlohmann::json& object,
                                                        builder::StructuredVELKBuilder& builder,
                                                        structured_control_flow::Block& block) {
    reading::check_library_node_code(object, LibraryNodeType_Free);
    DebugInfo debug_info = reading::debug_info_at(object);
    return builder.add_library_node<FreeNode>(block, debug_info);
}

} // namespace velk::stdlib
