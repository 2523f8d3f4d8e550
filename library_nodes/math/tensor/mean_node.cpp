/*
 * Lowers a mean to a count, a nest of loops that sums, and a division for each output element. It
 * follows the same steps as ReduceNode::expand but builds its own nest, since the division has to
 * happen between the last addition and the store.
 */
#include "library_nodes/math/tensor/mean_node.h"

#include <stdexcept>

#include "builder/structured_velk_builder.h"
#include "library_nodes/math/tensor/element_wise_expansion.h"

namespace velk::math::tensor {

namespace df = data_flow;
namespace scf = structured_control_flow;

MeanNode::MeanNode(std::uint64_t element_id, const DebugInfo& debug_info, graph::Vertex vertex,
                   df::DataFlowGraph& parent, const std::vector<symbolic::Expression>& shape,
                   const std::vector<std::int64_t>& axes, bool keepdims)
    : ReduceNode(element_id, debug_info, vertex, parent, LibraryNodeType_Mean, shape, axes,
                 keepdims) {}

std::unique_ptr<df::DataFlowNode> MeanNode::clone(std::uint64_t element_id, graph::Vertex vertex,
                                                  df::DataFlowGraph& parent) const {
    return std::make_unique<MeanNode>(element_id, debug_info(), vertex, parent, shape(), axes(),
                                      keepdims());
}

bool MeanNode::expand(builder::StructuredVELKBuilder& builder, analysis::AnalysisManager&) {
    // A null block means that isolate declined, and nothing has been changed at that point.
    const Operands operands = isolate(builder);
    if (operands.block == nullptr) return false;
    scf::Sequence& parent = builder.parent(*operands.block);
    const auto position = static_cast<std::size_t>(parent.index(*operands.block));
    // The block's transition assignments are copied to the new sequence, since the block that
    // carries them is removed at the end.
    const scf::Assignments assignments = parent.at(position).second.assignments();
    scf::Sequence& lowered = builder.add_sequence_before(parent, *operands.block, assignments,
                                                         operands.block->debug_info());
    // These references reach into the isolated block's graph, so the nest has to be built before
    // that block is removed.
    const types::IType& input_type = operands.input->base_type();
    const types::IType& output_type = operands.output->base_type();

    // Y = (the sum of X) / count, divided before it is rounded to Y's type.
    const std::string count = add_count(builder, lowered);
    // The count was added to the same sequence first, so it is set when the nest reads it.
    add_mean_nest(builder, lowered, operands.input_name, input_type, operands.output_name,
                  output_type, count);
    // This node goes with the block.
    expansion::remove_replaced_block(builder, *operands.block);
    return true;
}

bool MeanNode::expand_reduction(builder::StructuredVELKBuilder&, analysis::AnalysisManager&,
                                scf::Sequence&, const std::string&, const std::string&,
                                const types::IType&, const types::IType&, const symbolic::Subset&,
                                const symbolic::Subset&) {
    // The fold for a mean is the addition inside add_mean_nest, so the per-element hook has no
    // work here.
    throw std::runtime_error("MeanNode::expand_reduction should not be called");
}

} // namespace velk::math::tensor
