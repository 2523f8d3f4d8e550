#pragma once

#include <cstdint>
#include <vector>

#include "library_nodes/math/tensor/transpose_node.h"
#include "serializer/json_reading.h"
#include "serializer/json_serializer.h"
#include "serializer/library_node_reading.h"
#include "serializer/library_node_serializer.h"

namespace velk::math::tensor {

// The JSON members of a transpose node: "code", "shape" (one expression text per dimension;
// absent means rank 0) and "perm", the explicit permutation. Everything is read before the
// node is added, so a malformed object leaves the block as it was; a permutation that does
// not fit the shape fails in the node's constructor, before it joins the graph.
class TransposeNodeSerializer : public serializer::LibraryNodeSerializer {
public:
    nlohmann::json serialize(const data_flow::LibraryNode& library_node) override {
        const auto& node = static_cast<const TransposeNode&>(library_node);
        nlohmann::json object;
        object["code"] = node.code().value();
        object["shape"] = nlohmann::json::array();
        for (const symbolic::Expression& extent : node.shape()) {
            object["shape"].push_back(serializer::JSONSerializer::expression(extent));
        }
        object["perm"] = node.perm();
        return object;
    }

    data_flow::LibraryNode& deserialize(const nlohmann::json& object,
                                        builder::StructuredVELKBuilder& builder,
                                        structured_control_flow::Block& block) override {
        using namespace serializer::reading;
        object_of(object);
        std::vector<symbolic::Expression> shape;
        if (object.contains("shape")) {
            for (const nlohmann::json& extent : array_of(member(object, "shape"))) {
                shape.push_back(serializer::JSONSerializer::json_to_expression(extent));
            }
        }
        std::vector<std::int64_t> perm;
        for (const nlohmann::json& axis : array_of(member(object, "perm"))) {
            if (!axis.is_number()) {
                throw nlohmann::json::type_error::create(302, "perm must hold numbers", &axis);
            }
            perm.push_back(axis.get<std::int64_t>());
        }
        const DebugInfo debug_info = debug_info_at(object);
        return builder.add_library_node<TransposeNode>(block, debug_info, shape, perm);
    }
};

} // namespace velk::math::tensor
