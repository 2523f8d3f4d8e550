/*
 * Lowers the sigmoid 1 / (1 + exp(-x)) to a chain of four scalar steps per element. Each step
 * takes the value returned by the step before, so their order is fixed, and the last one leaves
 * the result in the output element.
 */
#include "library_nodes/math/tensor/sigmoid_node.h"

#include "ir/data_flow/tasklet_code.h"
#include "library_nodes/math/tensor/element_chain.h"

namespace velk::math::tensor {

namespace df = data_flow;
namespace scf = structured_control_flow;

SigmoidNode::SigmoidNode(std::uint64_t element_id, const DebugInfo& debug_info,
                         graph::Vertex vertex, df::DataFlowGraph& parent,
                         const std::vector<symbolic::Expression>& shape)
    : ElementWiseUnaryNode(element_id, debug_info, vertex, parent, LibraryNodeType_Sigmoid, shape) {
}

std::unique_ptr<df::DataFlowNode> SigmoidNode::clone(std::uint64_t element_id, graph::Vertex vertex,
                                                     df::DataFlowGraph& parent) const {
    return std::make_unique<SigmoidNode>(element_id, debug_info(), vertex, parent, shape());
}

bool SigmoidNode::expand_operation(builder::StructuredVELKBuilder& builder,
                                   analysis::AnalysisManager&, scf::Sequence& body,
                                   const std::string& x_name, const std::string& y_name,
                                   const types::IType& x_type, const types::IType& y_type,
                                   const symbolic::Subset& subset) {
    using Target = ElementChain::Target;
    ElementChain chain(builder, body, x_name, y_name, x_type, y_type, subset);
    // Only this step takes the input; the others work from the previous value. For x = 0 the chain
    // gives 0, 1, 2 and finally 0.5.
    const ElementChain::Value negated = chain.tasklet(df::fp_neg, {chain.input()}, Target::Output);
    const ElementChain::Value power =
        chain.cmath(cmath::CMathFunction::exp, {negated}, Target::Output);
    const ElementChain::Value sum =
        chain.tasklet(df::fp_add, {chain.literal("1.0"), power}, Target::Output);
    // Extreme inputs still end in range: at x = -1000 the exponential overflows to infinity and
    // the quotient is 0, and at x = 1000 it vanishes and the quotient is 1.
    chain.tasklet(df::fp_div, {chain.literal("1.0"), sum}, Target::Output);
    return true;
}

} // namespace velk::math::tensor
