/*
 * Describes a copy, allocation or free on one CUDA device as a graph node. The constructor derives
 * the connectors from direction and lifecycle and hands everything but the device to the base
 * class. The device expression lives here, so substitution, symbol collection and the two
 * comparisons first use the base's result and then account for device_id_, while clone passes it
 * on.
 */
#include "targets/cuda/cuda_data_offloading_node.h"

#include <utility>

#include "ir/exceptions.h"

namespace velk::cuda {

using offloading::BufferLifecycle;
using offloading::DataTransferDirection;

namespace {

// Direction is tested first, so a copy that also allocates or frees has just the copy's
// connectors. A copy from the device that frees therefore releases what "_src" points to.
std::vector<std::string> inputs_for(DataTransferDirection direction, BufferLifecycle lifecycle) {
    if (direction != DataTransferDirection::NONE) return {"_src"};
    if (lifecycle == BufferLifecycle::FREE) return {"_ptr"};
    return {};
}

// A copy to the device that allocates has "_dst" as its one output, so the new buffer and the
// target of the copy are the same connector.
std::vector<std::string> outputs_for(DataTransferDirection direction, BufferLifecycle lifecycle) {
    if (direction != DataTransferDirection::NONE) return {"_dst"};
    if (lifecycle == BufferLifecycle::ALLOC) return {"_ret"};
    if (lifecycle == BufferLifecycle::FREE) return {"_ptr"};
    return {};
}

// Expressions are compared by structure: two different symbols count as different devices even if
// they would hold the same number at run time. Two empty device ids match, and a node of another
// class never does.
bool same_device(const symbolic::Expression& device_id,
                 const offloading::DataOffloadingNode& other) {
    const auto* cuda = dynamic_cast<const CUDADataOffloadingNode*>(&other);
    return cuda != nullptr && symbolic::null_safe_eq(device_id, cuda->device_id());
}

}  // namespace

CUDADataOffloadingNode::CUDADataOffloadingNode(
    std::uint64_t element_id, const DebugInfo& debug_info, graph::Vertex vertex,
    data_flow::DataFlowGraph& parent, symbolic::Expression size, symbolic::Expression device_id,
    DataTransferDirection direction, BufferLifecycle lifecycle, symbolic::Expression offset)
    : DataOffloadingNode(element_id, debug_info, vertex, parent, LibraryNodeType_CUDAOffloading,
                         outputs_for(direction, lifecycle), inputs_for(direction, lifecycle),
                         direction, lifecycle, std::move(size), std::move(offset)),
      device_id_(std::move(device_id)) {}

void CUDADataOffloadingNode::validate(const Function& function) const {
    // The free comes after the copy, so this pair would discard the data just copied in.
    if (is_h2d() && is_free()) {
        throw InvalidVELKException(
            "CUDADataOffloadingNode: Combination copy-in and free is not allowed");
    }
    // A freshly allocated buffer has no contents worth copying out.
    if (is_d2h() && is_alloc()) {
        throw InvalidVELKException(
            "CUDADataOffloadingNode: Combination copy-out and alloc is not allowed");
    }
    DataOffloadingNode::validate(function);
}

// The arguments are passed to the base as copies, not moved, because both are needed again for the
// device.
void CUDADataOffloadingNode::replace(symbolic::Expression old, symbolic::Expression new_) {
    DataOffloadingNode::replace(old, new_);
    device_id_ = symbolic::subs(device_id_, old, new_);
}

// Only the id, vertex and parent graph are new. The connectors are not passed along: the
// constructor derives them again from the direction and lifecycle.
std::unique_ptr<data_flow::DataFlowNode> CUDADataOffloadingNode::clone(
    std::uint64_t element_id, graph::Vertex vertex, data_flow::DataFlowGraph& parent) const {
    return std::make_unique<CUDADataOffloadingNode>(element_id, debug_info(), vertex, parent,
                                                    size(), device_id_, transfer_direction(),
                                                    buffer_lifecycle(), offset());
}

symbolic::SymbolSet CUDADataOffloadingNode::symbols() const {
    symbolic::SymbolSet result = DataOffloadingNode::symbols();
    for (const auto& symbol : symbolic::atoms(device_id_)) result.insert(symbol);
    return result;
}

bool CUDADataOffloadingNode::redundant_with(const offloading::DataOffloadingNode& other) const {
    return DataOffloadingNode::redundant_with(other) && same_device(device_id_, other);
}

bool CUDADataOffloadingNode::equal_with(const offloading::DataOffloadingNode& other) const {
    return DataOffloadingNode::equal_with(other) && same_device(device_id_, other);
}

}  // namespace velk::cuda
