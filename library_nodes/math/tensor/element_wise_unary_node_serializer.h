#pragma once

#include <vector>

#include "library_nodes/math/tensor/element_wise_unary_node.h"
#include "serializer/json_reading.h"
#include "serializer/json_serializer.h"
#include "serializer/library_node_reading.h"
#include "serializer/library_node_serializer.h"

namespace velk::math::tensor {

// The JSON members of an element-wise unary node of kind T: "code" and "shape", one
// expression text per dimension. T's constructor gives the node its code and connectors, so
// nothing else is written. Everything is read before the node is added, so a malformed
// object leaves the block as it was.
template <class T> class ElementWiseUnaryNodeSerializer : public serializer::LibraryNodeSerializer {
public:
    nlohmann::json serialize(const data_flow::LibraryNode& library_node) override {
        const auto& node = static_cast<const T&>(library_node);
        nlohmann::json object;
        object["code"] = node.code().value();
        object["shape"] = nlohmann::json::array();
        for (const symbolic::Expression& extent : node.shape()) {
            object["shape"].push_back(serializer::JSONSerializer::expression(extent));
        }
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
        const DebugInfo debug_info = debug_info_at(object);
        return builder.add_library_node<T>(block, debug_info, shape);
    }
};

} // namespace velk::math::tensor
