/*
 * Lowers a minimum over axes by supplying only the fold of one element; ReduceNode::expand builds
 * the loops, starts the accumulator and stores the result. In that path output_name is the scalar
 * accumulator and output_subset is empty.
 */
#include "library_nodes/math/tensor/min_node.h"

#include "builder/structured_velk_builder.h"

namespace velk::math::tensor {

namespace df = data_flow;
namespace scf = structured_control_flow;

MinNode::MinNode(std::uint64_t element_id, const DebugInfo& debug_info, graph::Vertex vertex,
                 df::DataFlowGraph& parent, const std::vector<symbolic::Expression>& shape,
                 const std::vector<std::int64_t>& axes, bool keepdims)
    : ReduceNode(element_id, debug_info, vertex, parent, LibraryNodeType_Min, shape, axes,
                 keepdims) {}

std::unique_ptr<df::DataFlowNode> MinNode::clone(std::uint64_t element_id, graph::Vertex vertex,
                                                 df::DataFlowGraph& parent) const {
    return std::make_unique<MinNode>(element_id, debug_info(), vertex, parent, shape(), axes(),
                                     keepdims());
}

bool MinNode::expand_reduction(builder::StructuredVELKBuilder& builder, analysis::AnalysisManager&,
                               scf::Sequence& body, const std::string& input_name,
                               const std::string& output_name, const types::IType& input_type,
                               const types::IType& output_type,
                               const symbolic::Subset& input_subset,
                               const symbolic::Subset& output_subset) {
    // The element type of the input, not that of the accumulator, picks the operation.
    const types::PrimitiveType type = input_type.primitive_type();
    // add_fold_block calls the lambda before it returns, so capturing locals by reference holds.
    // It wires the new element and the running value to the node made here: folding 5, 2, 7 leaves
    // 5, then 2, then 2.
    add_fold_block(builder, body, input_name, output_name, input_type, output_type, input_subset,
                   output_subset, [&](scf::Block& block) -> df::CodeNode& {
                       return add_extreme(builder, block, type, false);
                   });
    return true;
}

} // namespace velk::math::tensor
