#pragma once

#include "serializer/library_node_serializer.h"

namespace velk::data_flow {

// {"code": "barrier_local"}. A barrier read back has no debug information: the reader does
// not look at "debug_info".
class BarrierLocalNodeSerializer : public serializer::LibraryNodeSerializer {
public:
    nlohmann::json serialize(const LibraryNode& node) override;
    LibraryNode& deserialize(const nlohmann::json& object, builder::StructuredVELKBuilder& builder,
                             structured_control_flow::Block& block) override;
};

} // namespace velk::data_flow
