/*
 * Lowers an elementwise hyperbolic tangent to one C math call per element. The base class keeps
 * the shape and drives the expansion, and expand_operation fills the loop body it is handed with a
 * single block that reads X and writes Y at the same subset.
 */
#include "library_nodes/math/tensor/tanh_node.h"

#include "builder/structured_velk_builder.h"
#include "library_nodes/math/cmath/cmath_node.h"

namespace velk::math::tensor {

namespace df = data_flow;
namespace scf = structured_control_flow;

TanhNode::TanhNode(std::uint64_t element_id, const DebugInfo& debug_info, graph::Vertex vertex,
                   df::DataFlowGraph& parent, const std::vector<symbolic::Expression>& shape)
    : ElementWiseUnaryNode(element_id, debug_info, vertex, parent, LibraryNodeType_Tanh, shape) {}

std::unique_ptr<df::DataFlowNode> TanhNode::clone(std::uint64_t element_id, graph::Vertex vertex,
                                                  df::DataFlowGraph& parent) const {
    return std::make_unique<TanhNode>(element_id, debug_info(), vertex, parent, shape());
}

bool TanhNode::expand_operation(builder::StructuredVELKBuilder& builder, analysis::AnalysisManager&,
                                scf::Sequence& body, const std::string& x_name,
                                const std::string& y_name, const types::IType& x_type,
                                const types::IType& y_type, const symbolic::Subset& subset) {
    // The connector name passed here must be the input connector of the node the callback creates,
    // or the memlet for X would have nothing to attach to. The precision of the call follows the
    // element type of X. Results stay within -1 and 1, so large inputs saturate instead of
    // overflowing.
    add_element_block(builder, body, x_name, y_name, x_type, y_type, subset, "_in1",
                      [&](scf::Block& block) -> df::CodeNode& {
                          return builder.add_library_node<cmath::CMathNode>(
                              block, block.debug_info(), cmath::CMathFunction::tanh,
                              x_type.primitive_type());
                      });
    return true;
}

} // namespace velk::math::tensor
