/*
 * Computes Y = max(0, min(1, alpha * X + beta)) for each element, as three chained steps: a fused
 * multiply-add, an upper cap and a lower cap. The base class supplies the loops and calls
 * expand_operation for the innermost body. Unconnected alpha and beta fall back to 0.2 and 0.5.
 */
#include "library_nodes/math/tensor/hard_sigmoid_node.h"

#include "ir/data_flow/tasklet_code.h"
#include "library_nodes/math/tensor/element_chain.h"

namespace velk::math::tensor {

namespace df = data_flow;
namespace scf = structured_control_flow;

HardSigmoidNode::HardSigmoidNode(std::uint64_t element_id, const DebugInfo& debug_info,
                                 graph::Vertex vertex, df::DataFlowGraph& parent,
                                 const std::vector<symbolic::Expression>& shape)
    : ElementWiseUnaryNode(element_id, debug_info, vertex, parent, LibraryNodeType_HardSigmoid,
                           shape) {
    // These names must match the ones expand_operation passes to extra_operand.
    inputs().push_back("alpha");
    inputs().push_back("beta");
}

std::unique_ptr<df::DataFlowNode> HardSigmoidNode::clone(std::uint64_t element_id,
                                                         graph::Vertex vertex,
                                                         df::DataFlowGraph& parent) const {
    // The constructor adds "alpha" and "beta" again, so the copy needs no connector list.
    return std::make_unique<HardSigmoidNode>(element_id, debug_info(), vertex, parent, shape());
}

// With the fallbacks, X = 1 gives 0.7, X = 4 gives 1.3 capped to 1, and X = -3 gives -0.1 raised
// to 0.
bool HardSigmoidNode::expand_operation(builder::StructuredVELKBuilder& builder,
                                       analysis::AnalysisManager&, scf::Sequence& body,
                                       const std::string& x_name, const std::string& y_name,
                                       const types::IType& x_type, const types::IType& y_type,
                                       const symbolic::Subset& subset) {
    using Target = ElementChain::Target;
    ElementChain chain(builder, body, x_name, y_name, x_type, y_type, subset);
    // X is read in this step alone, before Y is first written, so X and Y may share a container.
    const ElementChain::Value line =
        chain.tasklet(df::fp_fma,
                      {chain.input(), chain.extra_operand(*this, "alpha", "0.2"),
                       chain.extra_operand(*this, "beta", "0.5")},
                      Target::Output);
    // Reading line, the value just written to Y, is what orders this step after the first.
    const ElementChain::Value capped =
        chain.cmath(cmath::CMathFunction::fmin, {line, chain.literal("1.0")}, Target::Output);
    // The result is dropped because Y already holds the final value.
    chain.cmath(cmath::CMathFunction::fmax, {capped, chain.literal("0.0")}, Target::Output);
    return true;
}

} // namespace velk::math::tensor
