#pragma once

#include <string>
#include <vector>

#include "serializer/library_node_serializer.h"

namespace velk::data_flow {

// {"code": "Call", "callee_name": ..., "outputs": [...], "inputs": [...]}. The reader refuses
// a callee or connector name that could not stand in generated code.
class CallNodeSerializer : public serializer::LibraryNodeSerializer {
public:
    nlohmann::json serialize(const LibraryNode& node) override;
    LibraryNode& deserialize(const nlohmann::json& object, builder::StructuredVELKBuilder& builder,
                             structured_control_flow::Block& block) override;
};

// What call and invoke nodes store, read with its names checked.
struct CalleeNodeFields {
    DebugInfo debug_info;
    std::string callee_name;
    std::vector<std::string> outputs;
    std::vector<std::string> inputs;
};

nlohmann::json write_callee_node(const LibraryNode& node, const std::string& callee_name);
CalleeNodeFields read_callee_node(const nlohmann::json& object, const StringEnumConstant& code);

} // namespace velk::data_flow
