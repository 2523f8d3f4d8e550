#pragma once

#include <vector>

#include <cstdint>
#include <memory>
#include <vector>

#include "ir/data_flow/library_node.h"
#include "library_nodes/parameter_bound.h"

namespace velk::stdlib {

inline constexpr StringEnumConstant LibraryNodeType_Memmove = StringEnumConstant::of<"Memmove">();

// Copies `count` bytes from where "_src" points to where "_dst" points; the two ranges may
// overlap. Validation refuses a negative constant count.
class MemmoveNode : public data_flow::LibraryNode {
public:
    MemmoveNode(std::uint64_t element_id, const DebugInfo& debug_info, graph::Vertex vertex,
                data_flow::DataFlowGraph& parent, symbolic::Expression count);

    symbolic::Expression count() const { return count_; }

    // The counts not negative: validate() refuses a negative number, and the emitted call
    // runs only where they hold at run time.
    std::vector<library_nodes::ParameterBound> parameter_bounds() const;
    void validate(const Function& function) const override;
    void replace(symbolic::Expression old, symbolic::Expression new_) override;
    std::unique_ptr<data_flow::DataFlowNode> clone(std::uint64_t element_id, graph::Vertex vertex,
                                                   data_flow::DataFlowGraph& parent) const override;
    std::vector<symbolic::Expression> integer_parameters() const override;

private:
    symbolic::Expression count_;
};

} // namespace velk::stdlib
