#pragma once

#include "serializer/library_node_serializer.h"

namespace velk::math::tensor {

// The JSON members of a convolution node: "code", the lists "shape", "kernel_shape",
// "strides", "pads" and "dilations" (one expression text per element; all written, empty ones
// as []), "output_channels" and "group". Reading requires "kernel_shape" and "debug_info";
// a missing list is empty and a missing count 1. Everything is read before the node is added,
// so a malformed object leaves the block as it was.
class ConvNodeSerializer : public serializer::LibraryNodeSerializer {
public:
    nlohmann::json serialize(const data_flow::LibraryNode& node) override;
    data_flow::LibraryNode& deserialize(const nlohmann::json& object,
                                        builder::StructuredVELKBuilder& builder,
                                        structured_control_flow::Block& block) override;
};

} // namespace velk::math::tensor
