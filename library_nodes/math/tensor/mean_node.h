#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "library_nodes/math/tensor/reduce_node.h"

namespace velk::math::tensor {

inline constexpr StringEnumConstant LibraryNodeType_Mean = StringEnumConstant::of<"ml::Mean">();

// Y = the mean of X over the axes: the sum of the elements, in Double for Float and the
// narrower types, divided by their number before it is rounded to Y's type; floating-point
// types only.
class MeanNode : public ReduceNode {
public:
    MeanNode(std::uint64_t element_id, const DebugInfo& debug_info, graph::Vertex vertex,
             data_flow::DataFlowGraph& parent, const std::vector<symbolic::Expression>& shape,
             const std::vector<std::int64_t>& axes, bool keepdims);

    std::unique_ptr<data_flow::DataFlowNode> clone(std::uint64_t element_id, graph::Vertex vertex,
                                                   data_flow::DataFlowGraph& parent) const override;
    bool supports_integer_types() const override { return false; }
    std::string identity() const override { return "0"; }
    // Declines (false, nothing changed) like ReduceNode::expand.
    bool expand(builder::StructuredVELKBuilder& builder,
                analysis::AnalysisManager& analysis_manager) override;
    // Throws std::runtime_error: expand does not fold element by element.
    bool expand_reduction(builder::StructuredVELKBuilder& builder,
                          analysis::AnalysisManager& analysis_manager,
                          structured_control_flow::Sequence& body, const std::string& input_name,
                          const std::string& output_name, const types::IType& input_type,
                          const types::IType& output_type, const symbolic::Subset& input_subset,
                          const symbolic::Subset& output_subset) override;
};

} // namespace velk::math::tensor
