/*
 * Converts the zeroed allocation node to JSON and back, keeping its two expressions under separate
 * keys.
 */
#include "library_nodes/stdlib/calloc_node_serializer.h"

#include "library_nodes/stdlib/calloc_node.h"
#include "serializer/json_serializer.h"
#include "serializer/library_node_reading.h"

namespace velk::stdlib {

using serializer::JSONSerializer;
namespace reading = serializer::reading;

nlohmann::json CallocNodeSerializer::serialize(const data_flow::LibraryNode& node) {
    const auto& calloc_node = static_cast<const CallocNode&>(node);
    // The keys tell the two expressions apart, so their order in this list carries no meaning, but
    // the names must match those deserialize reads.
    return {{"code", node.code().value()},
            {"size", JSONSerializer::expression(calloc_node.size())},
            {"num", JSONSerializer::expression(calloc_node.num())}};
}

data_flow::LibraryNode& CallocNodeSerializer::deserialize(const nlohmann::json& object,
                                                          builder::StructuredVELKBuilder& builder,
                                                          structured_control_flow::Block& block) {
    reading::check_library_node_code(object, LibraryNodeType_Calloc);
    DebugInfo debug_info = reading::debug_info_at(object);
    symbolic::Expression size = reading::expression_at(object, "size");
    symbolic::Expression num = reading::expression_at(object, "num");
    // Here position does matter: the arguments go on to the node's constructor, which takes the
    // count before the size, the reverse of the order they were read in. With all reads done, a
    // failing one has not touched the block.
    return builder.add_library_node<CallocNode>(block, debug_info, num, size);
}

} // namespace velk::stdlib
