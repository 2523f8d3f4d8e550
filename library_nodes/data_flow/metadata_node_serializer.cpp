/*
 * Writes a metadata node as a JSON object and builds one again from such an object. Reading takes
 * the fields out first, then checks the connector names, and turns to the builder last.
 */
#include "library_nodes/data_flow/metadata_node_serializer.h"

#include <stdexcept>

#include "ir/name_rules.h"
#include "library_nodes/data_flow/metadata_node.h"
#include "serializer/json_reading.h"
#include "serializer/library_node_reading.h"

namespace velk::data_flow {

namespace reading = serializer::reading;

nlohmann::json MetadataNodeSerializer::serialize(const LibraryNode& node) {
    const auto& metadata_node = static_cast<const MetadataNode&>(node);
    // Starting from an explicit object makes a node without metadata write {}; a default json
    // value would stay null, while the reader asks for an object.
    nlohmann::json metadata = nlohmann::json::object();
    for (const auto& [key, value] : metadata_node.metadata()) metadata[key] = value;
    return {{"code", node.code().value()},
            {"outputs", node.outputs()},
            {"inputs", node.inputs()},
            {"side_effect", node.side_effect()},
            {"metadata", std::move(metadata)}};
}

LibraryNode& MetadataNodeSerializer::deserialize(const nlohmann::json& object,
                                                 builder::StructuredVELKBuilder& builder,
                                                 structured_control_flow::Block& block) {
    // The code is compared before the other fields are read, so an object of another kind fails
    // with this message.
    if (reading::string_at(object, "code") != LibraryNodeType_Metadata.value()) {
        throw std::runtime_error("Invalid library node code");
    }
    DebugInfo debug_info = reading::debug_info_at(object);
    std::vector<std::string> outputs = reading::strings_at(object, "outputs");
    std::vector<std::string> inputs = reading::strings_at(object, "inputs");
    std::unordered_map<std::string, std::string> metadata;
    for (const auto& [key, value] : reading::object_of(reading::member(object, "metadata"))) {
        metadata.emplace(key, reading::string_of(value));
    }
    // A refused name throws before add_library_node runs, so the block has not gained a node by
    // then.
    for (const std::string& connector : outputs) velk::check_connector_name(connector);
    for (const std::string& connector : inputs) velk::check_connector_name(connector);
    return builder.add_library_node<MetadataNode>(block, debug_info, outputs, inputs,
                                                  std::move(metadata));
}

} // namespace velk::data_flow
