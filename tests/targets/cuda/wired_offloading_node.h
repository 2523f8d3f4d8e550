/*
 * Builds a root-level block with one offloading node and connects it to the access nodes its
 * direction calls for. Both A and __tovan_cuda_A should already be containers of the function,
 * since their types are looked up for the edges.
 */
#pragma once

#include "builder/structured_velk_builder.h"
#include "ir/structured_control_flow/block.h"
#include "targets/cuda/cuda_data_offloading_node.h"

namespace velk::test_support {

// A block of its own at the end of the root holding an offloading node between the container A
// and its device copy __tovan_cuda_A, wired as the node's connectors say.
inline cuda::CUDADataOffloadingNode& add_wired_offloading_node(
    builder::StructuredVELKBuilder& builder, offloading::DataTransferDirection direction,
    offloading::BufferLifecycle lifecycle, const symbolic::Expression& size,
    const symbolic::Expression& device,
    const structured_control_flow::Block** added_block = nullptr,
    const symbolic::Expression& offset = symbolic::zero()) {
    using offloading::DataTransferDirection;
    Function& function = builder.subject();
    structured_control_flow::Block& block = builder.add_block(builder.subject().root());
    if (added_block != nullptr) *added_block = &block;
    auto& added = builder.add_library_node<cuda::CUDADataOffloadingNode>(
        block, DebugInfo(), size, device, direction, lifecycle, offset);
    const std::string device_copy = "__tovan_cuda_A";
    // H2D runs from A to the copy and D2H from the copy to A. For NONE both names are the device
    // copy.
    const std::string from = direction == DataTransferDirection::H2D ? "A" : device_copy;
    const std::string to = direction == DataTransferDirection::D2H ? "A" : device_copy;
    // Which connectors exist depends on the node, so a side without one gets neither an access
    // node nor an edge.
    if (!added.inputs().empty()) {
        builder.add_computational_memlet(block, builder.add_access(block, from), added,
                                         added.input(0), {}, function.type(from));
    }
    if (!added.outputs().empty()) {
        builder.add_computational_memlet(block, added, added.output(0),
                                         builder.add_access(block, to), {}, function.type(to));
    }
    return static_cast<cuda::CUDADataOffloadingNode&>(added);
}

}  // namespace velk::test_support
