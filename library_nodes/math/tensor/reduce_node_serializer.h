#pragma once

#include <cstdint>
#include <vector>

#include "library_nodes/math/tensor/reduce_node.h"
#include "serializer/json_reading.h"
#include "serializer/json_serializer.h"
#include "serializer/library_node_reading.h"
#include "serializer/library_node_serializer.h"

namespace velk::math::tensor {

// The JSON members of a reduction node of kind T: "code", "shape" (one expression text per
// dimension), "axes" (as stored: order, repeats and negative axes kept) and "keepdims".
// Everything is read before the node is added, so a malformed object leaves the block as it
// was.
template <class T> class ReduceNodeSerializer : public serializer::LibraryNodeSerializer {
public:
    nlohmann::json serialize(const data_flow::LibraryNode& library_node) override {
        const auto& node = static_cast<const T&>(library_node);
        nlohmann::json object;
        object["code"] = node.code().value();
        object["shape"] = nlohmann::json::array();
        for (const symbolic::Expression& extent : node.shape()) {
            object["shape"].push_back(serializer::JSONSerializer::expression(extent));
        }
        object["axes"] = node.axes();
        object["keepdims"] = node.keepdims();
        return object;
    }

    data_flow::LibraryNode& deserialize(const nlohmann::json& object,
                                        builder::StructuredVELKBuilder& builder,
                                        structured_control_flow::Block& block) override {
        using namespace serializer::reading;
        string_at(object, "code"); // the registry chose this converter by it
        std::vector<symbolic::Expression> shape;
        for (const nlohmann::json& extent : array_of(member(object, "shape"))) {
            shape.push_back(serializer::JSONSerializer::json_to_expression(extent));
        }
        std::vector<std::int64_t> axes;
        for (const nlohmann::json& axis : array_of(member(object, "axes"))) {
            if (!axis.is_number_integer()) {
                throw nlohmann::json::type_error::create(302, "axes must be integers", &axis);
            }
            axes.push_back(axis.get<std::int64_t>());
        }
        const bool keepdims = bool_at(object, "keepdims");
        const DebugInfo debug_info = debug_info_at(object);
        return builder.add_library_node<T>(block, debug_info, shape, axes, keepdims);
    }
};

} // namespace velk::math::tensor
