#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "library_nodes/math/tensor/element_wise_binary_node.h"

namespace velk::math::tensor {

inline constexpr StringEnumConstant LibraryNodeType_Div = StringEnumConstant::of<"ml::Div">();

// C = A / B: fp_div for the floating types; for Bool and the integer kinds C's truncating
// division (int_sdiv, int_udiv), except that a zero divisor gives 0 and the lowest value over
// -1 gives the lowest value, without the trap C's division has for both.
class DivNode : public ElementWiseBinaryNode {
public:
    DivNode(std::uint64_t element_id, const DebugInfo& debug_info, graph::Vertex vertex,
            data_flow::DataFlowGraph& parent, const std::vector<symbolic::Expression>& shape);

    std::unique_ptr<data_flow::DataFlowNode> clone(std::uint64_t element_id, graph::Vertex vertex,
                                                   data_flow::DataFlowGraph& parent) const override;
    bool supports_integer_types() const override { return true; }
    bool expand_operation(builder::StructuredVELKBuilder& builder,
                          analysis::AnalysisManager& analysis_manager,
                          structured_control_flow::Sequence& body, const std::string& a_name,
                          const std::string& b_name, const std::string& c_name,
                          const types::IType& a_type, const types::IType& b_type,
                          const types::IType& c_type, const symbolic::Subset& subset) override;
};

} // namespace velk::math::tensor
