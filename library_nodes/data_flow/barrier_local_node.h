#pragma once

#include <cstdint>
#include <memory>

#include "ir/data_flow/library_node.h"

namespace velk::data_flow {

inline constexpr StringEnumConstant LibraryNodeType_BarrierLocal =
    StringEnumConstant::of<"barrier_local">();

// A barrier among the threads of one GPU thread block. No connectors; only a CUDA language
// extension can emit it.
class BarrierLocalNode : public LibraryNode {
public:
    BarrierLocalNode(std::uint64_t element_id, const DebugInfo& debug_info, graph::Vertex vertex,
                     DataFlowGraph& parent);

    void replace(symbolic::Expression old, symbolic::Expression new_) override;
    std::unique_ptr<DataFlowNode> clone(std::uint64_t element_id, graph::Vertex vertex,
                                        DataFlowGraph& parent) const override;
    symbolic::SymbolSet symbols() const override;
};

} // namespace velk::data_flow
