/*
 * Converts the stack allocation node to JSON and back, with the node code and the size expression
 * as the members written.
 */
#include "library_nodes/stdlib/alloca_node_serializer.h"

#include "library_nodes/stdlib/alloca_node.h"
#include "serializer/json_serializer.h"
#include "serializer/library_node_reading.h"

namespace velk::stdlib {

using serializer::JSONSerializer;
namespace reading = serializer::reading;

nlohmann::json AllocaNodeSerializer::serialize(const data_flow::LibraryNode& node) {
    const auto& alloca_node = static_cast<const AllocaNode&>(node);
    // The size is stored through the expression printer, and deserialize looks it up under the
    // same key, so both places must change together.
    return {{"code", node.code().value()},
            {"size", JSONSerializer::expression(alloca_node.size())}};
}

data_flow::LibraryNode& AllocaNodeSerializer::deserialize(const nlohmann::json& object,
                                                          builder::StructuredVELKBuilder& builder,
                                                          structured_control_flow::Block& block) {
    reading::check_library_node_code(object, LibraryNodeType_Alloca);
    DebugInfo debug_info = reading::debug_info_at(object);
    // Each member is read before the builder is called, so a read that throws leaves the block
    // without a half-made node.
    symbolic::Expression size = reading::expression_at(object, "size");
    return builder.add_library_node<AllocaNode>(block, debug_info, size);
}

} // namespace velk::stdlib
