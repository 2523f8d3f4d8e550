/*
 * Converts malloc nodes to and from JSON: serialize() stores the code and the size expression, and
 * deserialize() reads them back and adds a new node to the given block.
 */
#include "library_nodes/stdlib/malloc_node_serializer.h"

#include "library_nodes/stdlib/malloc_node.h"
#include "serializer/json_serializer.h"
#include "serializer/library_node_reading.h"

namespace velk::stdlib {

using serializer::JSONSerializer;
namespace reading = serializer::reading;

nlohmann::json MallocNodeSerializer::serialize(const data_flow::LibraryNode& node) {
    // The cast is unchecked, so callers must pass a MallocNode.
    const auto& malloc_node = static_cast<const MallocNode&>(node);
    return {{"code", node.code().value()},
            {"size", JSONSerializer::expression(malloc_node.size())}};
}

data_flow::LibraryNode& MallocNodeSerializer::deserialize(const nlohmann::json& object,
                                                          builder::StructuredVELKBuilder& builder,
                                                          structured_control_flow::Block& block) {
    // Comes before the builder call, so an object refused here adds nothing to the block.
    reading::check_library_node_code(object, LibraryNodeType_Malloc);
    DebugInfo debug_info = reading::debug_info_at(object);
    symbolic::Expression size = reading::expression_at(object, "size");
    return builder.add_library_node<MallocNode>(block, debug_info, size);
}

} // namespace velk::stdlib
