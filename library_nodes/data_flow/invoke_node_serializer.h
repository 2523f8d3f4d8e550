#pragma once

#include "serializer/library_node_serializer.h"

namespace velk::data_flow {

// {"code": "Invoke", "callee_name": ..., "outputs": [..., "_unwind"], "inputs": [...]}. The
// reader refuses a callee or connector name that could not stand in generated code.
class InvokeNodeSerializer : public serializer::LibraryNodeSerializer {
public:
    nlohmann::json serialize(const LibraryNode& node) override;
    LibraryNode& deserialize(const nlohmann::json& object, builder::StructuredVELKBuilder& builder,
                             structured_control_flow::Block& block) override;
};

} // namespace velk::data_flow
