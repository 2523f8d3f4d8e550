#pragma once

#include "serializer/library_node_serializer.h"

namespace velk::data_flow {

// {"code": "Metadata", "outputs": [...], "inputs": [...], "side_effect": false,
//  "metadata": {...}}. "side_effect" is not read back: a metadata node never has one. The
// reader refuses connector names that are no plain identifiers.
class MetadataNodeSerializer : public serializer::LibraryNodeSerializer {
public:
    nlohmann::json serialize(const LibraryNode& node) override;
    LibraryNode& deserialize(const nlohmann::json& object, builder::StructuredVELKBuilder& builder,
                             structured_control_flow::Block& block) override;
};

} // namespace velk::data_flow
