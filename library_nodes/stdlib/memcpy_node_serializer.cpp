/*
 * Converts memcpy nodes to and from JSON: the count expression is the one parameter stored beside
 * the code, and reading it back creates a new node in the given block.
 */
#include "library_nodes/stdlib/memcpy_node_serializer.h"

#include "library_nodes/stdlib/memcpy_node.h"
#include "serializer/json_serializer.h"
#include "serializer/library_node_reading.h"

namespace velk::stdlib {

using serializer::JSONSerializer;
namespace reading = serializer::reading;

nlohmann::json MemcpyNodeSerializer::serialize(const data_flow::LibraryNode& node) {
    // Needs a MemcpyNode; a node of another kind is not detected here.
    const auto& memcpy_node = static_cast<const MemcpyNode&>(node);
    return {{"code", node.code().value()},
            {"count", JSONSerializer::expression(memcpy_node.count())}};
}

data_flow::LibraryNode& MemcpyNodeSerializer::deserialize(const nlohmann::json& object,
                                                          builder::StructuredVELKBuilder& builder,
                                                          structured_control_flow::Block& block) {
    reading::check_library_node_code(object, LibraryNodeType_Memcpy);
    DebugInfo debug_info = reading::debug_info_at(object);
    // Must use the same key that serialize() writes, or stored nodes lose their count.
    symbolic::Expression count = reading::expression_at(object, "count");
    return builder.add_library_node<MemcpyNode>(block, debug_info, count);
}

} // namespace velk::stdlib
