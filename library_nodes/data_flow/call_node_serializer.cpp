/*
 * Converts call nodes to JSON and back through two helpers that handle the fields of a node with a
 * callee; the class functions add only the call node's own type and code. Reading goes from the
 * code check through the fields to the name checks, and the builder is reached only when all of
 * them have passed.
 */
#include "library_nodes/data_flow/call_node_serializer.h"

#include "library_nodes/data_flow/call_node.h"
#include "builder/function_builder.h"
#include "ir/name_rules.h"
#include "serializer/json_reading.h"
#include "serializer/library_node_reading.h"

namespace velk::data_flow {

namespace reading = serializer::reading;

nlohmann::json write_callee_node(const LibraryNode& node, const std::string& callee_name) {
    return {{"code", node.code().value()},
            {"callee_name", callee_name},
            {"outputs", node.outputs()},
            {"inputs", node.inputs()}};
}

CalleeNodeFields read_callee_node(const nlohmann::json& object, const StringEnumConstant& code) {
    reading::check_library_node_code(object, code);
    // The initialisers follow the member order of CalleeNodeFields. Outputs and inputs have the
    // same type, so swapping them would still compile and would exchange the connectors.
    CalleeNodeFields fields{reading::debug_info_at(object), reading::string_at(object, "callee_name"),
                            reading::strings_at(object, "outputs"),
                            reading::strings_at(object, "inputs")};
    builder::check_name(fields.callee_name);
    for (const std::string& connector : fields.outputs) velk::check_connector_name(connector);
    for (const std::string& connector : fields.inputs) velk::check_connector_name(connector);
    return fields;
}

nlohmann::json CallNodeSerializer::serialize(const LibraryNode& node) {
    return write_callee_node(node, static_cast<const CallNode&>(node).callee_name());
}

LibraryNode& CallNodeSerializer::deserialize(const nlohmann::json& object,
                                             builder::StructuredVELKBuilder& builder,
                                             structured_control_flow::Block& block) {
    CalleeNodeFields fields = read_callee_node(object, LibraryNodeType_Call);
    // The builder supplies the element id, vertex and graph that the node's constructor also
    // takes.
    return builder.add_library_node<CallNode>(block, fields.debug_info, fields.callee_name,
                                              fields.outputs, fields.inputs);
}

} // namespace velk::data_flow
