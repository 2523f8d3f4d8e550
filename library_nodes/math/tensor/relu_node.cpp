/*
 * Lowers ReLU to a single fmax against zero per element. The base class receives the shape, and
 * expand_operation is given a body and a subset for which it appends the computation of one output
 * element.
 */
#include "library_nodes/math/tensor/relu_node.h"

#include "ir/data_flow/tasklet_code.h"
#include "library_nodes/math/tensor/element_chain.h"

namespace velk::math::tensor {

namespace df = data_flow;
namespace scf = structured_control_flow;

ReLUNode::ReLUNode(std::uint64_t element_id, const DebugInfo& debug_info, graph::Vertex vertex,
                   df::DataFlowGraph& parent, const std::vector<symbolic::Expression>& shape)
    : ElementWiseUnaryNode(element_id, debug_info, vertex, parent, LibraryNodeType_ReLU, shape) {}

std::unique_ptr<df::DataFlowNode> ReLUNode::clone(std::uint64_t element_id, graph::Vertex vertex,
                                                  df::DataFlowGraph& parent) const {
    return std::make_unique<ReLUNode>(element_id, debug_info(), vertex, parent, shape());
}

bool ReLUNode::expand_operation(builder::StructuredVELKBuilder& builder, analysis::AnalysisManager&,
                                scf::Sequence& body, const std::string& x_name,
                                const std::string& y_name, const types::IType& x_type,
                                const types::IType& y_type, const symbolic::Subset& subset) {
    ElementChain chain(builder, body, x_name, y_name, x_type, y_type, subset);
    // fmax(0.0, x) turns -3 into 0 and leaves 2.5 as it is. A NaN input gives 0, because fmax
    // returns the other operand when one is NaN.
    chain.cmath(cmath::CMathFunction::fmax, {chain.literal("0.0"), chain.input()},
                ElementChain::Target::Output);
    return true;
}

} // namespace velk::math::tensor
