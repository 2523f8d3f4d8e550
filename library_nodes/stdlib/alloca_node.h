#pragma once

#include <vector>

#include <cstdint>
#include <memory>
#include <vector>

#include "ir/data_flow/library_node.h"
#include "library_nodes/parameter_bound.h"

namespace velk::stdlib {

inline constexpr StringEnumConstant LibraryNodeType_Alloca = StringEnumConstant::of<"Alloca">();

// A block of `size` bytes on the stack of the generated function, assigned to the output
// "_ret"; it lives until the function returns. Validation refuses a negative constant size.
class AllocaNode : public data_flow::LibraryNode {
public:
    AllocaNode(std::uint64_t element_id, const DebugInfo& debug_info, graph::Vertex vertex,
               data_flow::DataFlowGraph& parent, symbolic::Expression size);

    symbolic::Expression size() const { return size_; }

    // The counts not negative: validate() refuses a negative number, and the emitted call
    // runs only where they hold at run time.
    std::vector<library_nodes::ParameterBound> parameter_bounds() const;
    void validate(const Function& function) const override;
    void replace(symbolic::Expression old, symbolic::Expression new_) override;
    std::unique_ptr<data_flow::DataFlowNode> clone(std::uint64_t element_id, graph::Vertex vertex,
                                                   data_flow::DataFlowGraph& parent) const override;
    std::vector<symbolic::Expression> integer_parameters() const override;

private:
    symbolic::Expression size_;
};

} // namespace velk::stdlib
