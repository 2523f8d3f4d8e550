/*
 * Converts memmove nodes to and from JSON: the code tells the kind, the count expression is the
 * one parameter stored, and reading an object adds a fresh node to the given block.
 */
#include "library_nodes/stdlib/memmove_node_serializer.h"

#include "library_nodes/stdlib/memmove_node.h"
#include "serializer/json_serializer.h"
#include "serializer/library_node_reading.h"

namespace velk::stdlib {

using serializer::JSONSerializer;
namespace reading = serializer::reading;

nlohmann::json MemmoveNodeSerializer::serialize(const data_flow::LibraryNode& node) {
    // Needs a MemmoveNode, since the cast does not check the kind.
    const auto& memmove_node = static_cast<const MemmoveNode&>(node);
    return {{"code", node.code().value()},
            {"count", JSONSerializer::expression(memmove_node.count())}};
}

data_flow::LibraryNode& MemmoveNodeSerializer::deserialize(const nlohmann::json& object,
                                                           builder::StructuredVELKBuilder& builder,
                                                           structured_control_flow::Block& block) {
    // A memcpy object also has a "count" field, so only the code tells the two kinds apart.
    reading::check_library_node_code(object, LibraryNodeType_Memmove);
    DebugInfo debug_info = reading::debug_info_at(object);
    symbolic::Expression count = reading::expression_at(object, "count");
    return builder.add_library_node<MemmoveNode>(block, debug_info, count);
}

} // namespace velk::stdlib
