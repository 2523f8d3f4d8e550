#pragma once

#include <cstdint>
#include <memory>

#include "ir/data_flow/library_node.h"

namespace velk::stdlib {

inline constexpr StringEnumConstant LibraryNodeType_Free = StringEnumConstant::of<"Free">();

// The release of the heap block whose address "_ptr" holds. "_ptr" is input and output: the
// pointer is read from its container and written back after the call.
class FreeNode : public data_flow::LibraryNode {
public:
    FreeNode(std::uint64_t element_id, const DebugInfo& debug_info, graph::Vertex vertex,
             data_flow::DataFlowGraph& parent);

    void replace(symbolic::Expression old, symbolic::Expression new_) override;
    std::unique_ptr<data_flow::DataFlowNode> clone(std::uint64_t element_id, graph::Vertex vertex,
                                                   data_flow::DataFlowGraph& parent) const override;
    symbolic::SymbolSet symbols() const override;
};

} // namespace velk::stdlib
