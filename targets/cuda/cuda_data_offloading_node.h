#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "targets/offloading/data_offloading_node.h"

namespace velk::cuda {

inline constexpr StringEnumConstant LibraryNodeType_CUDAOffloading =
    StringEnumConstant::of<"CUDAOffloading">();

// The offloading node of GPUs driven through the CUDA runtime (cudaMalloc, cudaMemcpy,
// cudaFree), on one device. Connectors follow what it does: "_src" in and "_dst" out for a
// copy, "_ret" out for an allocation alone, "_ptr" in and out for a free alone. Copies block
// the host.
class CUDADataOffloadingNode : public offloading::DataOffloadingNode {
public:
    CUDADataOffloadingNode(std::uint64_t element_id, const DebugInfo& debug_info,
                           graph::Vertex vertex, data_flow::DataFlowGraph& parent,
                           symbolic::Expression size, symbolic::Expression device_id,
                           offloading::DataTransferDirection direction,
                           offloading::BufferLifecycle lifecycle,
                           symbolic::Expression offset = symbolic::zero());

    symbolic::Expression device_id() const { return device_id_; }

    // Besides the base's rule, refuses a copy to the device that frees ("CUDADataOffloadingNode:
    // Combination copy-in and free is not allowed") and a copy from it that allocates
    // ("CUDADataOffloadingNode: Combination copy-out and alloc is not allowed").
    void validate(const Function& function) const override;
    void replace(symbolic::Expression old, symbolic::Expression new_) override;
    std::unique_ptr<data_flow::DataFlowNode> clone(std::uint64_t element_id, graph::Vertex vertex,
                                                   data_flow::DataFlowGraph& parent) const override;
    symbolic::SymbolSet symbols() const override;

    // The base tests and the same device.
    bool redundant_with(const offloading::DataOffloadingNode& other) const override;
    bool equal_with(const offloading::DataOffloadingNode& other) const override;
    bool blocking() const override { return true; }

private:
    symbolic::Expression device_id_;
};

}  // namespace velk::cuda
