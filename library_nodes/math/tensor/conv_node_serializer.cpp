/*
 * Converts a convolution node to a JSON object and adds a node built from such an object to a
 * block. Both directions pass each symbolic expression through JSONSerializer, one array element
 * per expression, so lists keep their order and length. List lengths are not compared with each
 * other here.
 */
#include "library_nodes/math/tensor/conv_node_serializer.h"

#include <vector>

#include "builder/structured_velk_builder.h"
#include "library_nodes/math/tensor/conv_node.h"
#include "serializer/json_reading.h"
#include "serializer/json_serializer.h"
#include "serializer/library_node_reading.h"

namespace velk::math::tensor {

using serializer::JSONSerializer;

namespace {

using Expressions = std::vector<symbolic::Expression>;

nlohmann::json expression_array(const Expressions& list) {
    // The explicit array matters for an empty list: a default-constructed json value is null and,
    // with no push_back, would stay null.
    nlohmann::json array = nlohmann::json::array();
    for (const symbolic::Expression& e : list) array.push_back(JSONSerializer::expression(e));
    return array;
}

Expressions expressions_of(const nlohmann::json& array) {
    Expressions list;
    for (const nlohmann::json& element : serializer::reading::array_of(array)) {
        list.push_back(JSONSerializer::json_to_expression(element));
    }
    return list;
}

// Only absence selects the empty list. A key that is present goes through expressions_of, so a
// null there does not count as missing.
Expressions optional_expressions(const nlohmann::json& object, const char* key) {
    return object.contains(key) ? expressions_of(object.at(key)) : Expressions{};
}

symbolic::Expression optional_count(const nlohmann::json& object, const char* key) {
    return object.contains(key) ? JSONSerializer::json_to_expression(object.at(key))
                                : symbolic::one();
}

} // namespace

nlohmann::json ConvNodeSerializer::serialize(const data_flow::LibraryNode& library_node) {
    // The cast is unchecked, so the caller must pass a ConvNode.
    const auto& node = static_cast<const ConvNode&>(library_node);
    nlohmann::json object;
    object["code"] = node.code().value();
    object["shape"] = expression_array(node.shape());
    object["kernel_shape"] = expression_array(node.kernel_shape());
    object["strides"] = expression_array(node.strides());
    object["pads"] = expression_array(node.pads());
    object["dilations"] = expression_array(node.dilations());
    object["output_channels"] = JSONSerializer::expression(node.output_channels());
    object["group"] = JSONSerializer::expression(node.group());
    return object;
}

data_flow::LibraryNode& ConvNodeSerializer::deserialize(const nlohmann::json& object,
                                                        builder::StructuredVELKBuilder& builder,
                                                        structured_control_flow::Block& block) {
    using namespace serializer::reading;
    serializer::reading::object_of(object);
    // An absent shape is accepted at this point, but the empty list cannot meet check_geometry,
    // which wants N, C_in and one extent per kernel axis.
    const Expressions shape = optional_expressions(object, "shape");
    const Expressions kernel_shape = expressions_of(member(object, "kernel_shape"));
    const Expressions strides = optional_expressions(object, "strides");
    const Expressions pads = optional_expressions(object, "pads");
    const Expressions dilations = optional_expressions(object, "dilations");
    const symbolic::Expression output_channels = optional_count(object, "output_channels");
    const symbolic::Expression group = optional_count(object, "group");
    const DebugInfo debug_info = debug_info_at(object);
    // The five lists share one type, as do the two counts, so the compiler cannot catch a swap:
    // keep the order of the ConvNode constructor.
    return builder.add_library_node<ConvNode>(block, debug_info, shape, kernel_shape, strides,
                                              pads, dilations, output_channels, group);
}

} // namespace velk::math::tensor
