/*
 * Stores a barrier as its code string alone and rebuilds it from that, since the node adds no
 * fields of its own.
 */
#include "library_nodes/data_flow/barrier_local_node_serializer.h"

#include <stdexcept>

#include "library_nodes/data_flow/barrier_local_node.h"
#include "serializer/json_reading.h"

namespace velk::data_flow {

namespace reading = serializer::reading;

nlohmann::json BarrierLocalNodeSerializer::serialize(const LibraryNode& node) {
    return {{"code", node.code().value()}};
}

LibraryNode& BarrierLocalNodeSerializer::deserialize(const nlohmann::json& object,
                                                     builder::StructuredVELKBuilder& builder,
                                                     structured_control_flow::Block& block) {
    // The code is compared before the builder is called, so an object of another kind adds nothing
    // to the block.
    if (reading::string_at(object, "code") != LibraryNodeType_BarrierLocal.value()) {
        throw std::runtime_error("Invalid library node code");
    }
    return builder.add_library_node<BarrierLocalNode>(block, DebugInfo());
}

} // namespace velk::data_flow
