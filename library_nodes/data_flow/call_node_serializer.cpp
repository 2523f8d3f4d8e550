#include "library_nodes/data_flow/call_node_serializer.h"

#include "library_nodes/data_flow/call_node.h"
#include "builder/function_builder.h"
#include "ir/name_rules.h"
#include "serializer/json_reading.h"
#include "serializer/library_node_reading.h"

namespace velk::data_flow {

namespace reading = serializer::reading;

nlohmann::json CallNodeSerializer::serialize(const LibraryNode& node) {
    const auto& call = static_cast<const CallNode&>(node);
    return {{"code", node.code().value()},
            {"callee_name", call.callee_name()},
            {"outputs", node.outputs()},
            {"inputs", node.inputs()}};
}

LibraryNode& CallNodeSerializer::deserialize(const nlohmann::json& object,
                                             builder::StructuredVELKBuilder& builder,
                                             structured_control_flow::Block& block) {
    reading::check_library_node_code(object, LibraryNodeType_Call);
    DebugInfo debug_info = reading::debug_info_at(object);
    std::string callee_name = reading::string_at(object, "callee_name");
    std::vector<std::string> outputs = reading::strings_at(object, "outputs");
    std::vector<std::string> inputs = reading::strings_at(object, "inputs");
    builder::check_name(callee_name);
    for (const std::string& connector : outputs) velk::check_connector_name(connector);
    for (const std::string& connector : inputs) velk::check_connector_name(connector);
    return builder.add_library_node<CallNode>(block, debug_info, callee_name, outputs, inputs);
}

} // namespace velk::data_flow
