/*
 * Declares the JSON converter for trap nodes, which have no size, count or value to store, so the
 * code is what identifies them.
 */
#pragma once

#include "serializer/library_node_serializer.h"

namespace velk::stdlib {

// {"code": "Trap"}
class TrapNodeSerializer : public serializer::LibraryNodeSerializer {
public:
    nlohmann::json serialize(const data_flow::LibraryNode& node) override;
    data_flow::LibraryNode& deserialize(const nlohmann::json& object,
                                        builder::StructuredVELKBuilder& builder,
                                        structured_control_flow::Block& block) override;
};

} // namespace velk::stdlib
