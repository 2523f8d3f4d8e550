#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "library_nodes/math/tensor/reduce_node.h"

namespace velk::math::tensor {

inline constexpr StringEnumConstant LibraryNodeType_Sum = StringEnumConstant::of<"ml::Sum">();

// Y = the sum of X over the axes: int_add for the integer kinds, fp_add for every other type;
// Float and the narrower floating types add up in Double.
class SumNode : public ReduceNode {
public:
    SumNode(std::uint64_t element_id, const DebugInfo& debug_info, graph::Vertex vertex,
            data_flow::DataFlowGraph& parent, const std::vector<symbolic::Expression>& shape,
            const std::vector<std::int64_t>& axes, bool keepdims);

    std::unique_ptr<data_flow::DataFlowNode> clone(std::uint64_t element_id, graph::Vertex vertex,
                                                   data_flow::DataFlowGraph& parent) const override;
    bool supports_integer_types() const override { return true; }
    std::string identity() const override { return "0.0"; }
    types::PrimitiveType accumulator_type(types::PrimitiveType element) const override {
        return sum_type(element);
    }
    bool expand_reduction(builder::StructuredVELKBuilder& builder,
                          analysis::AnalysisManager& analysis_manager,
                          structured_control_flow::Sequence& body, const std::string& input_name,
                          const std::string& output_name, const types::IType& input_type,
                          const types::IType& output_type, const symbolic::Subset& input_subset,
                          const symbolic::Subset& output_subset) override;
};

} // namespace velk::math::tensor
