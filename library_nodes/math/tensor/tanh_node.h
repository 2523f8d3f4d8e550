/*
 * Declares the elementwise tanh node, which adds to the shared unary expansion only its operation
 * code, its refusal of integers and the body for one element.
 */
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "library_nodes/math/tensor/element_wise_unary_node.h"

namespace velk::math::tensor {

inline constexpr StringEnumConstant LibraryNodeType_Tanh = StringEnumConstant::of<"ml::Tanh">();

// Y = the hyperbolic tangent of X, through the C math tanh; floating-point types only.
class TanhNode : public ElementWiseUnaryNode {
public:
    TanhNode(std::uint64_t element_id, const DebugInfo& debug_info, graph::Vertex vertex,
             data_flow::DataFlowGraph& parent, const std::vector<symbolic::Expression>& shape);

    // Returns a new node owned by the caller, with the same shape but the given id, vertex and
    // graph.
    std::unique_ptr<data_flow::DataFlowNode> clone(std::uint64_t element_id, graph::Vertex vertex,
                                                   data_flow::DataFlowGraph& parent) const override;
    // With false, TensorNode::validate throws for Bool and integer element types, so the expansion
    // only has to choose among floating-point calls.
    bool supports_integer_types() const override { return false; }
    bool expand_operation(builder::StructuredVELKBuilder& builder,
                          analysis::AnalysisManager& analysis_manager,
                          structured_control_flow::Sequence& body, const std::string& x_name,
                          const std::string& y_name, const types::IType& x_type,
                          const types::IType& y_type, const symbolic::Subset& subset) override;
};

} // namespace velk::math::tensor
