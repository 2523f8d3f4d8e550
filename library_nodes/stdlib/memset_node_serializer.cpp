/*
 * Converts memset nodes to and from JSON, storing the fill value and the byte count under separate
 * keys and passing both to the builder when a node is read back.
 */
#include "library_nodes/stdlib/memset_node_serializer.h"

#include "library_nodes/stdlib/memset_node.h"
#include "serializer/json_serializer.h"
#include "serializer/library_node_reading.h"

namespace velk::stdlib {

using serializer::JSONSerializer;
namespace reading = serializer::reading;

nlohmann::json MemsetNodeSerializer::serialize(const data_flow::LibraryNode& node) {
    // Needs a MemsetNode; the cast does not check.
    const auto& memset_node = static_cast<const MemsetNode&>(node);
    return {{"code", node.code().value()},
            {"value", JSONSerializer::expression(memset_node.value())},
            {"num", JSONSerializer::expression(memset_node.num())}};
}

data_flow::LibraryNode& MemsetNodeSerializer::deserialize(const nlohmann::json& object,
                                                          builder::StructuredVELKBuilder& builder,
                                                          structured_control_flow::Block& block) {
    reading::check_library_node_code(object, LibraryNodeType_Memset);
    DebugInfo debug_info = reading::debug_info_at(object);
    symbolic::Expression value = reading::expression_at(object, "value");
    symbolic::Expression num = reading::expression_at(object, "num");
    // Value and num have the same type, so swapping them would still compile but would fill the
    // wrong number of bytes with the wrong value.
    return builder.add_library_node<MemsetNode>(block, debug_info, value, num);
}

} // namespace velk::stdlib
