#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "library_nodes/math/tensor/reduce_node.h"

namespace velk::math::tensor {

inline constexpr StringEnumConstant LibraryNodeType_Softmax =
    StringEnumConstant::of<"ml::Softmax">();

// Y = exp(X - max) / sum(exp(X - max)), the maximum and the sum taken over the axes (the
// axes rule of ReduceNode); Y has the shape of X. The expansion rewrites the node into
// max, broadcast, subtraction, exponential, sum, broadcast and division nodes over heap
// temporaries, each buffer freed right after its last use. Floating-point types only.
class SoftmaxNode : public ReduceNode {
public:
    // keepdims must be false: InvalidVELKException "Unsupported attribute on library node:
    // softmax" otherwise.
    SoftmaxNode(std::uint64_t element_id, const DebugInfo& debug_info, graph::Vertex vertex,
                data_flow::DataFlowGraph& parent, const std::vector<symbolic::Expression>& shape,
                const std::vector<std::int64_t>& axes, bool keepdims);

    // The shape with every reduced dimension set to 1.
    std::vector<symbolic::Expression> reduced_shape() const;

    // ReduceNode's rules, then a rank: a rank-0 softmax has nothing to spread its maximum
    // over. InvalidVELKException "SoftmaxNode: Softmax needs a shape of rank 1 or more".
    void validate(const Function& function) const override;
    std::unique_ptr<data_flow::DataFlowNode> clone(std::uint64_t element_id, graph::Vertex vertex,
                                                   data_flow::DataFlowGraph& parent) const override;
    bool supports_integer_types() const override { return false; }
    // X is read whole into temporaries before Y is written.
    InPlace in_place(const std::string&) const override { return InPlace::Anywhere; }
    std::string identity() const override { return ""; }
    // Declines (false, nothing changed) like ReduceNode::expand; throws the errors of
    // validate and of primitive_type before changing anything.
    bool expand(builder::StructuredVELKBuilder& builder,
                analysis::AnalysisManager& analysis_manager) override;
    // Not used: expand does not fold element by element. Answers false.
    bool expand_reduction(builder::StructuredVELKBuilder& builder,
                          analysis::AnalysisManager& analysis_manager,
                          structured_control_flow::Sequence& body, const std::string& input_name,
                          const std::string& output_name, const types::IType& input_type,
                          const types::IType& output_type, const symbolic::Subset& input_subset,
                          const symbolic::Subset& output_subset) override;

private:
    void check_rank() const;
};

} // namespace velk::math::tensor
