/*
 * Lowers a leaky ReLU to scalar steps on one element at a time. expand_operation splits X into a
 * part below zero and a part above it, both held in temporaries, and hands them with alpha to
 * add_negative_branch, which scales the first, adds the second and writes Y.
 */
#include "library_nodes/math/tensor/leaky_relu_node.h"

#include "ir/data_flow/tasklet_code.h"
#include "library_nodes/math/tensor/element_chain.h"
#include "library_nodes/math/tensor/negative_branch.h"

namespace velk::math::tensor {

namespace df = data_flow;
namespace scf = structured_control_flow;

LeakyReLUNode::LeakyReLUNode(std::uint64_t element_id, const DebugInfo& debug_info,
                             graph::Vertex vertex, df::DataFlowGraph& parent,
                             const std::vector<symbolic::Expression>& shape)
    : ElementWiseUnaryNode(element_id, debug_info, vertex, parent, LibraryNodeType_LeakyReLU,
                           shape) {
    // alpha joins the connectors that the base class sets up. Because this happens in the
    // constructor, a node made by clone has the connector too.
    inputs().push_back("alpha");
}

std::unique_ptr<df::DataFlowNode> LeakyReLUNode::clone(std::uint64_t element_id,
                                                       graph::Vertex vertex,
                                                       df::DataFlowGraph& parent) const {
    return std::make_unique<LeakyReLUNode>(element_id, debug_info(), vertex, parent, shape());
}

bool LeakyReLUNode::expand_operation(builder::StructuredVELKBuilder& builder,
                                     analysis::AnalysisManager&, scf::Sequence& body,
                                     const std::string& x_name, const std::string& y_name,
                                     const types::IType& x_type, const types::IType& y_type,
                                     const symbolic::Subset& subset) {
    using Target = ElementChain::Target;
    ElementChain chain(builder, body, x_name, y_name, x_type, y_type, subset);
    // max(X, 0) + alpha * min(X, 0): X is read twice before Y is written.
    const ElementChain::Value negative = chain.cmath(
        cmath::CMathFunction::fmin, {chain.input(), chain.literal("0.0")}, Target::Temporary);
    // Y stays unwritten here because both parts go to temporaries, so x_name and y_name may name
    // the same container.
    const ElementChain::Value positive = chain.cmath(
        cmath::CMathFunction::fmax, {chain.input(), chain.literal("0.0")}, Target::Temporary);
    // With alpha 0.1, X = -2 gives negative -2 and positive 0, so Y = -0.2; X = 3 gives 0 and 3,
    // so Y = 3.
    add_negative_branch(chain, chain.extra_operand(*this, "alpha", "1.0"), negative, positive);
    return true;
}

} // namespace velk::math::tensor
