/*
 * Converts C math nodes to JSON and back. Writing stores the stem and the type's number next to
 * the full C name; reading prefers that pair and falls back to the name when either is absent.
 * Both reading paths end in the same builder call, which adds the node to the given block.
 */
#include "library_nodes/math/cmath/cmath_node_serializer.h"

#include <cstdint>
#include <stdexcept>

#include "library_nodes/math/cmath/cmath_node.h"
#include "serializer/json_reading.h"
#include "serializer/json_serializer.h"

namespace velk::math::cmath {

using serializer::reading::enumeration_at;
using serializer::reading::member;
using serializer::reading::string_at;
using types::PrimitiveType;

nlohmann::json CMathNodeSerializer::serialize(const data_flow::LibraryNode& library_node) {
    const auto& node = static_cast<const CMathNode&>(library_node);
    nlohmann::json object;
    object["code"] = node.code().value();
    // Throws InvalidVELKException for a type without a C name, so a node of such a type cannot be
    // written.
    object["name"] = node.name();
    object["function_stem"] = cmath_function_to_stem(node.function());
    // Needed beside the name, which is "sinf" for Half, BFloat and Float alike.
    object["primitive_type"] = static_cast<std::int64_t>(node.primitive_type());
    return object;
}

data_flow::LibraryNode& CMathNodeSerializer::deserialize(const nlohmann::json& object,
                                                         builder::StructuredVELKBuilder& builder,
                                                         structured_control_flow::Block& block) {
    const std::string code = string_at(object, "code");
    if (code != LibraryNodeType_CMath.value() && code != LibraryNodeType_Intrinsic.value()) {
        throw std::runtime_error("Invalid library node code");
    }
    const DebugInfo debug_info =
        serializer::JSONSerializer().json_to_debug_info(member(object, "debug_info"));
    CMathFunction function;
    PrimitiveType primitive_type;
    if (object.contains("function_stem") && object.contains("primitive_type")) {
        function = string_to_cmath_function(string_at(object, "function_stem"));
        // The number may stand for a type that is not floating-point; CMathNode::validate is what
        // rejects it.
        primitive_type = static_cast<PrimitiveType>(
            enumeration_at(object, "primitive_type", types::num_primitive_types,
                           "JSON: primitive_type is not a primitive type"));
    } else {
        // The legacy form: the C name alone, whose suffix gives the type.
        const std::string name = string_at(object, "name");
        function = string_to_cmath_function(name);
        const std::string stem = cmath_function_to_stem(function);
        // The whole name is compared with the stem because the last letter alone would mislead:
        // "erf" ends in f and "ceil" in l, yet both are Double. "sinl" becomes X86_FP80, since the
        // suffix cannot tell the three extended types apart.
        primitive_type = name == stem              ? PrimitiveType::Double
                         : name == stem + "f" ? PrimitiveType::Float
                                                   : PrimitiveType::X86_FP80;
    }
    return builder.add_library_node<CMathNode>(block, debug_info, function, primitive_type);
}

} // namespace velk::math::cmath
