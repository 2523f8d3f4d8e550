#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "library_nodes/math/tensor/element_wise_unary_node.h"
#include "types/primitive_type.h"

namespace velk::math::tensor {

inline constexpr StringEnumConstant LibraryNodeType_Cast = StringEnumConstant::of<"ml::Cast">();

// Y = X converted element by element into target_type and then into Y's element type;
// the element types differ, which is the point. Where target_type is Y's element type that
// is one conversion; otherwise each element is rounded through target_type first (0.1 into
// Float then into a Double Y gives 0.10000000149011612).
class CastNode : public ElementWiseUnaryNode {
public:
    CastNode(std::uint64_t element_id, const DebugInfo& debug_info, graph::Vertex vertex,
             data_flow::DataFlowGraph& parent, const std::vector<symbolic::Expression>& shape,
             types::PrimitiveType target_type);

    types::PrimitiveType target_type() const { return target_type_; }

    // The connector rules of every code node and the memlet shapes of a tensor
    // node, without a common element type; a target type that holds values (not Void); then
    // the in-place rule of element-wise kinds.
    void validate(const Function& function) const override;
    std::unique_ptr<data_flow::DataFlowNode> clone(std::uint64_t element_id, graph::Vertex vertex,
                                                   data_flow::DataFlowGraph& parent) const override;
    bool supports_integer_types() const override { return true; }
    bool expand_operation(builder::StructuredVELKBuilder& builder,
                          analysis::AnalysisManager& analysis_manager,
                          structured_control_flow::Sequence& body, const std::string& x_name,
                          const std::string& y_name, const types::IType& x_type,
                          const types::IType& y_type, const symbolic::Subset& subset) override;

private:
    types::PrimitiveType target_type_;
};

} // namespace velk::math::tensor
