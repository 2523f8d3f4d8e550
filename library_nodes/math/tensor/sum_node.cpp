/*
 * Supplies the one step that turns the general reduction of ReduceNode into a sum: a block that
 * adds one input element to the running result. The loops around that step, the axes and the
 * shapes are left to the base class, and the accumulator type and the start value come from the
 * header.
 */
#include "library_nodes/math/tensor/sum_node.h"

#include "builder/structured_velk_builder.h"

namespace velk::math::tensor {

namespace df = data_flow;
namespace scf = structured_control_flow;

SumNode::SumNode(std::uint64_t element_id, const DebugInfo& debug_info, graph::Vertex vertex,
                 df::DataFlowGraph& parent, const std::vector<symbolic::Expression>& shape,
                 const std::vector<std::int64_t>& axes, bool keepdims)
    : ReduceNode(element_id, debug_info, vertex, parent, LibraryNodeType_Sum, shape, axes,
                 keepdims) {}

std::unique_ptr<df::DataFlowNode> SumNode::clone(std::uint64_t element_id, graph::Vertex vertex,
                                                 df::DataFlowGraph& parent) const {
    return std::make_unique<SumNode>(element_id, debug_info(), vertex, parent, shape(), axes(),
                                     keepdims());
}

bool SumNode::expand_reduction(builder::StructuredVELKBuilder& builder, analysis::AnalysisManager&,
                               scf::Sequence& body, const std::string& input_name,
                               const std::string& output_name, const types::IType& input_type,
                               const types::IType& output_type,
                               const symbolic::Subset& input_subset,
                               const symbolic::Subset& output_subset) {
    // The kind is taken from the type being written, not from the input, so the addition matches
    // the container that holds the running sum. Signed and unsigned integers share int_add,
    // because two's complement addition gives the same bits for both. Starting at 0, the elements
    // 2, 3, 4 take the sum through 2 and 5 to 9.
    const bool integer = types::is_integer_kind(output_type.primitive_type());
    add_fold_block(builder, body, input_name, output_name, input_type, output_type, input_subset,
                   output_subset, [&](scf::Block& block) -> df::CodeNode& {
                       return builder.add_tasklet(block, integer ? df::int_add : df::fp_add,
                                                  "_out", {"_in1", "_in2"}, debug_info());
                   });
    return true;
}

} // namespace velk::math::tensor
