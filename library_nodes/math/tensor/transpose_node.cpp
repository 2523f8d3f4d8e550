/*
 * Lowers a transpose to a loop nest that copies one element per iteration. The constructor
 * normalises and checks the permutation, and expand relies on that when it indexes with it
 * unchecked. The loops run over the shape of X; the same loop variables, reordered by the
 * permutation, address Y. Once the copy is in place, the node's old block is removed and the node
 * with it.
 */
#include "library_nodes/math/tensor/transpose_node.h"

#include <stdexcept>
#include <string>

#include "builder/structured_velk_builder.h"
#include "library_nodes/math/tensor/element_wise_expansion.h"
#include "library_nodes/math/tensor/node_isolation.h"

namespace velk::math::tensor {

namespace df = data_flow;
namespace scf = structured_control_flow;

TransposeNode::TransposeNode(std::uint64_t element_id, const DebugInfo& debug_info,
                             graph::Vertex vertex, df::DataFlowGraph& parent,
                             const std::vector<symbolic::Expression>& shape,
                             const std::vector<std::int64_t>& perm)
    : TensorNode(element_id, debug_info, vertex, parent, LibraryNodeType_Transpose, {"Y"}, {"X"},
                 df::ImplementationType_NONE),
      shape_(shape), perm_(perm) {
    const auto rank = static_cast<std::int64_t>(shape_.size());
    // An empty permutation means reversed axes: rank 3 gives 2, 1, 0. At rank 0 the loop adds
    // nothing and the permutation stays empty, which is valid.
    if (perm_.empty()) {
        for (std::int64_t i = rank - 1; i >= 0; --i) perm_.push_back(i);
        return;
    }
    if (perm_.size() != shape_.size()) {
        throw std::invalid_argument("Permutation rank must match shape rank");
    }
    // With the length already equal to the rank, in-range axes without a repeat must cover every
    // axis, so no separate test for a missing one is needed. For rank 3, the list 0, 0, 1 fails at
    // the second 0. The range test comes first because the axis is then used as an index.
    std::vector<bool> seen(shape_.size(), false);
    for (std::int64_t axis : perm_) {
        if (axis < 0 || axis >= rank || seen[static_cast<std::size_t>(axis)]) {
            throw std::invalid_argument("Permutation must hold every axis exactly once");
        }
        seen[static_cast<std::size_t>(axis)] = true;
    }
}

void TransposeNode::replace(symbolic::Expression old, symbolic::Expression new_) {
    // Only the extents are symbolic; the permutation holds plain integers and is unaffected.
    for (symbolic::Expression& extent : shape_) extent = symbolic::subs(extent, old, new_);
}

std::unique_ptr<df::DataFlowNode> TransposeNode::clone(std::uint64_t element_id,
                                                       graph::Vertex vertex,
                                                       df::DataFlowGraph& parent) const {
    // Passes the normalised permutation, so a copy of a node built with an empty one receives the
    // reversed axes explicitly.
    return std::make_unique<TransposeNode>(element_id, debug_info(), vertex, parent, shape_,
                                           perm_);
}

Accessed TransposeNode::accessed(const std::string&) const {
    return {expansion::element_count(shape_), shape_};
}

std::vector<symbolic::Expression> TransposeNode::integer_parameters() const {
    return shape_;
}

bool TransposeNode::expand(builder::StructuredVELKBuilder& builder, analysis::AnalysisManager&) {
    df::DataFlowGraph& graph = get_parent();
    // The code below takes the first edge on each side, so exactly one input and one output memlet
    // must exist. Both early returns come before any loop is built.
    if (graph.in_degree(*this) != 1 || graph.out_degree(*this) != 1) return false;
    if (!expansion::isolate_node(builder, *this)) return false;
    df::DataFlowGraph& isolated = get_parent(); // the node may have moved to a new block

    // Isolation keeps this node, its memlets and its access nodes.
    auto& block = static_cast<scf::Block&>(*isolated.get_parent());
    const df::Memlet& input = *isolated.in_edges(*this).begin();
    const df::Memlet& output = *isolated.out_edges(*this).begin();
    const std::string source = static_cast<const df::AccessNode&>(input.src()).data();
    const std::string destination = static_cast<const df::AccessNode&>(output.dst()).data();
    // Taken by reference from memlets of the old block, so nothing after its removal may use them.
    const types::IType& input_type = input.base_type();
    const types::IType& output_type = output.base_type();

    expansion::ElementLoopNest nest = expansion::add_element_loop_nest(builder, block, shape_);
    std::vector<symbolic::Expression> input_indices(nest.variables.begin(), nest.variables.end());
    std::vector<symbolic::Expression> permuted_indices, permuted_shape;
    // Dimension i of Y is dimension perm[i] of X, for the index and the extent alike. With shape
    // 2, 3, 4 and permutation 2, 0, 1, Y has shape 4, 2, 3. The element of X at (1, 0, 2) has
    // offset 1 * 12 + 0 * 4 + 2 = 14 and goes to (2, 1, 0) in Y, offset 2 * 6 + 1 * 3 + 0 = 15.
    for (std::int64_t axis : perm_) {
        permuted_indices.push_back(input_indices[static_cast<std::size_t>(axis)]);
        permuted_shape.push_back(shape_[static_cast<std::size_t>(axis)]);
    }
    const Function& function = builder.subject();
    // The tensors are flat pointers, so each index list is folded into one offset. Each side needs
    // its own extents: using the shape of X for Y would give wrong strides.
    const symbolic::Subset input_element{
        expansion::row_major_offset(function, input_indices, shape_)};
    const symbolic::Subset output_element{
        expansion::row_major_offset(function, permuted_indices, permuted_shape)};

    scf::Block& body = builder.add_block(nest.body, {}, block.debug_info());
    df::AccessNode& from = expansion::add_operand(builder, body, source, input_type);
    df::AccessNode& to = builder.add_access(body, destination);
    auto& assign = builder.add_tasklet(body, df::assign, "_out", {"_in"}, debug_info());
    builder.add_computational_memlet(body, from, assign, "_in",
                                     expansion::operand_subset(input_type, input_element),
                                     input_type, debug_info());
    builder.add_computational_memlet(body, assign, "_out", to,
                                     expansion::operand_subset(output_type, output_element),
                                     output_type, debug_info());
    // This node goes with the block.
    expansion::remove_replaced_block(builder, block);
    // The node no longer exists here, so shape_, perm_ and the other members must not be read
    // after the removal.
    return true;
}

} // namespace velk::math::tensor
