#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "library_nodes/math/tensor/reduce_node.h"

namespace velk::math::tensor {

inline constexpr StringEnumConstant LibraryNodeType_Max = StringEnumConstant::of<"ml::Max">();

// Y = the largest element of X over the axes: the integer maximum tasklet of the type, else
// the C math fmax (which prefers a number to a NaN). The identity is the type's lowest value.
class MaxNode : public ReduceNode {
public:
    MaxNode(std::uint64_t element_id, const DebugInfo& debug_info, graph::Vertex vertex,
            data_flow::DataFlowGraph& parent, const std::vector<symbolic::Expression>& shape,
            const std::vector<std::int64_t>& axes, bool keepdims);

    std::unique_ptr<data_flow::DataFlowNode> clone(std::uint64_t element_id, graph::Vertex vertex,
                                                   data_flow::DataFlowGraph& parent) const override;
    bool supports_integer_types() const override { return true; }
    std::string identity() const override { return "-INFINITY"; }
    bool expand_reduction(builder::StructuredVELKBuilder& builder,
                          analysis::AnalysisManager& analysis_manager,
                          structured_control_flow::Sequence& body, const std::string& input_name,
                          const std::string& output_name, const types::IType& input_type,
                          const types::IType& output_type, const symbolic::Subset& input_subset,
                          const symbolic::Subset& output_subset) override;
};

} // namespace velk::math::tensor
