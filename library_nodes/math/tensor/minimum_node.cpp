/*
 * Lowers the element-wise minimum of two tensors A and B into C. The node supplies the operation
 * for a single element, and add_element_block receives the names, types and subset that tie it to
 * the three operands. Unlike the reducing minimum, no accumulator is carried from one element to
 * the next.
 */
#include "library_nodes/math/tensor/minimum_node.h"

#include "builder/structured_velk_builder.h"

namespace velk::math::tensor {

namespace df = data_flow;
namespace scf = structured_control_flow;

MinimumNode::MinimumNode(std::uint64_t element_id, const DebugInfo& debug_info,
                         graph::Vertex vertex, df::DataFlowGraph& parent,
                         const std::vector<symbolic::Expression>& shape)
    : ElementWiseBinaryNode(element_id, debug_info, vertex, parent, LibraryNodeType_Minimum,
                            shape) {}

std::unique_ptr<df::DataFlowNode> MinimumNode::clone(std::uint64_t element_id, graph::Vertex vertex,
                                                     df::DataFlowGraph& parent) const {
    return std::make_unique<MinimumNode>(element_id, debug_info(), vertex, parent, shape());
}

bool MinimumNode::expand_operation(builder::StructuredVELKBuilder& builder,
                                   analysis::AnalysisManager&, scf::Sequence& body,
                                   const std::string& a_name, const std::string& b_name,
                                   const std::string& c_name, const types::IType& a_type,
                                   const types::IType& b_type, const types::IType& c_type,
                                   const symbolic::Subset& subset) {
    // The type of A alone decides which operation add_extreme is asked for.
    const types::PrimitiveType type = a_type.primitive_type();
    add_element_block(builder, body, a_name, b_name, c_name, a_type, b_type, c_type, subset,
                      [&](scf::Block& block) -> df::CodeNode& {
                          // The final false is the same choice that MinNode makes for its fold:
                          // the smaller of the two values, so 4 and -1 give -1.
                          return add_extreme(builder, block, type, false);
                      });
    return true;
}

} // namespace velk::math::tensor
