/*
 * Converts a broadcast node to a JSON object and back, writing both shapes as arrays of expression
 * texts so that symbolic extents survive as well as numbers. The private helpers texts and
 * shape_at mirror each other, and the key names used in serialize and deserialize must stay the
 * same.
 */
#pragma once

#include <vector>

#include "library_nodes/math/tensor/broadcast_node.h"
#include "serializer/json_reading.h"
#include "serializer/json_serializer.h"
#include "serializer/library_node_reading.h"
#include "serializer/library_node_serializer.h"

namespace velk::math::tensor {

// The JSON members of a broadcast node: "code", "input_shape" and "output_shape", one
// expression text per dimension. Everything is read before the node is added, so a malformed
// object leaves the block as it was.
class BroadcastNodeSerializer : public serializer::LibraryNodeSerializer {
public:
    // The static cast relies on the registry handing over broadcast nodes for this code; the type
    // is not tested here.
    nlohmann::json serialize(const data_flow::LibraryNode& library_node) override {
        const auto& node = static_cast<const BroadcastNode&>(library_node);
        nlohmann::json object;
        object["code"] = node.code().value();
        object["input_shape"] = texts(node.input_shape());
        object["output_shape"] = texts(node.output_shape());
        return object;
    }

    data_flow::LibraryNode& deserialize(const nlohmann::json& object,
                                        builder::StructuredVELKBuilder& builder,
                                        structured_control_flow::Block& block) override {
        using namespace serializer::reading;
        // The value is dropped; the call is there to reject an object whose "code" is not a text.
        string_at(object, "code"); // the registry chose this converter by it
        const std::vector<symbolic::Expression> input_shape = shape_at(object, "input_shape");
        const std::vector<symbolic::Expression> output_shape = shape_at(object, "output_shape");
        const DebugInfo debug_info = debug_info_at(object);
        // Shapes are not checked against each other here; that is left to the node's validate and
        // expand.
        return builder.add_library_node<BroadcastNode>(block, debug_info, input_shape,
                                                       output_shape);
    }

private:
    // Starts from an explicit array, so an empty shape is written as [] and not as null.
    static nlohmann::json texts(const std::vector<symbolic::Expression>& shape) {
        nlohmann::json array = nlohmann::json::array();
        for (const symbolic::Expression& extent : shape) {
            array.push_back(serializer::JSONSerializer::expression(extent));
        }
        return array;
    }
    // Keeps the order of the array, which matters because dimensions pair by position.
    static std::vector<symbolic::Expression> shape_at(const nlohmann::json& object,
                                                      const char* key) {
        using namespace serializer::reading;
        std::vector<symbolic::Expression> shape;
        for (const nlohmann::json& extent : array_of(member(object, key))) {
            shape.push_back(serializer::JSONSerializer::json_to_expression(extent));
        }
        return shape;
    }
};

} // namespace velk::math::tensor
