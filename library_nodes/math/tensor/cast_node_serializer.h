#pragma once

#include <cstdint>
#include <vector>

#include "library_nodes/math/tensor/cast_node.h"
#include "serializer/json_reading.h"
#include "serializer/json_serializer.h"
#include "serializer/library_node_reading.h"
#include "serializer/library_node_serializer.h"

namespace velk::math::tensor {

// The JSON members of a cast node: "code", "shape" (one expression text per
// dimension) and "target_type", the number of the primitive type. Everything is
// read before the node is added, so a malformed object, a target type outside
// the primitive types included, leaves the block as it was.
class CastNodeSerializer : public serializer::LibraryNodeSerializer {
public:
    nlohmann::json serialize(const data_flow::LibraryNode& library_node) override {
        const auto& node = static_cast<const CastNode&>(library_node);
        nlohmann::json object;
        object["code"] = node.code().value();
        object["shape"] = nlohmann::json::array();
        for (const symbolic::Expression& extent : node.shape()) {
            object["shape"].push_back(serializer::JSONSerializer::expression(extent));
        }
        object["target_type"] = static_cast<std::uint32_t>(node.target_type());
        return object;
    }

    data_flow::LibraryNode& deserialize(const nlohmann::json& object,
                                        builder::StructuredVELKBuilder& builder,
                                        structured_control_flow::Block& block) override {
        using namespace serializer::reading;
        object_of(object);
        std::vector<symbolic::Expression> shape;
        for (const nlohmann::json& extent : array_of(member(object, "shape"))) {
            shape.push_back(serializer::JSONSerializer::json_to_expression(extent));
        }
        const auto target_type = static_cast<types::PrimitiveType>(enumeration_at(
            object, "target_type", types::num_primitive_types, "Invalid primitive type"));
        const DebugInfo debug_info = debug_info_at(object);
        return builder.add_library_node<CastNode>(block, debug_info, shape, target_type);
    }
};

} // namespace velk::math::tensor
