/*
 * Lowers softmax to a sequence of simpler tensor nodes instead of a loop nest of its own: maximum,
 * broadcast, subtraction, exponential, sum, broadcast and division. The steps pass their results
 * through heap buffers that are allocated together at the start and freed one by one after their
 * last reader. Conditions that decline or throw on the node itself are tested before the block is
 * touched, and the old block, which owns this node and the memlets being read, is removed last.
 */
#include "library_nodes/math/tensor/softmax_node.h"

#include <algorithm>
#include <utility>

#include "builder/structured_velk_builder.h"
#include "ir/exceptions.h"
#include "library_nodes/math/tensor/broadcast_node.h"
#include "library_nodes/math/tensor/div_node.h"
#include "library_nodes/math/tensor/element_wise_expansion.h"
#include "library_nodes/math/tensor/exp_node.h"
#include "library_nodes/math/tensor/max_node.h"
#include "library_nodes/math/tensor/sub_node.h"
#include "library_nodes/math/tensor/sum_node.h"
#include "library_nodes/math/wide_sizes.h"
#include "library_nodes/stdlib/free_node.h"
#include "library_nodes/stdlib/malloc_node.h"
#include "types/pointer.h"
#include "types/scalar.h"
#include "types/utils.h"

namespace velk::math::tensor {

namespace df = data_flow;
namespace scf = structured_control_flow;

SoftmaxNode::SoftmaxNode(std::uint64_t element_id, const DebugInfo& debug_info,
                         graph::Vertex vertex, df::DataFlowGraph& parent,
                         const std::vector<symbolic::Expression>& shape,
                         const std::vector<std::int64_t>& axes, bool keepdims)
    : ReduceNode(element_id, debug_info, vertex, parent, LibraryNodeType_Softmax, shape, axes,
                 keepdims) {
    // The result has the input's full shape, so there is no reduced dimension to keep or drop.
    if (keepdims) throw InvalidVELKException("Unsupported attribute on library node: softmax");
}

std::vector<symbolic::Expression> SoftmaxNode::reduced_shape() const {
    const std::vector<std::size_t> reduced = reduced_dimensions();
    std::vector<symbolic::Expression> result = shape();
    // Reduced extents become 1 instead of being erased, so the rank is kept and the buffer can be
    // broadcast back: shape {2, 3} with axes {-1} gives {2, 1}.
    for (std::size_t d : reduced) result[d] = symbolic::one();
    return result;
}

void SoftmaxNode::check_rank() const {
    if (shape().empty()) {
        throw InvalidVELKException("SoftmaxNode: Softmax needs a shape of rank 1 or more");
    }
}

void SoftmaxNode::validate(const Function& function) const {
    // The base rules run first, so their errors take precedence over the rank error.
    ReduceNode::validate(function);
    check_rank();
}

std::unique_ptr<df::DataFlowNode> SoftmaxNode::clone(std::uint64_t element_id,
                                                     graph::Vertex vertex,
                                                     df::DataFlowGraph& parent) const {
    // The flag is a constant false because the constructor throws on true.
    return std::make_unique<SoftmaxNode>(element_id, debug_info(), vertex, parent, shape(), axes(),
                                         false);
}

bool SoftmaxNode::expand(builder::StructuredVELKBuilder& builder, analysis::AnalysisManager&) {
    df::DataFlowGraph& graph = get_parent();
    if (graph.in_degree(*this) != 1 || graph.out_degree(*this) != 1) return false;
    // The rank error here and the axis error from reduced_shape must come before isolate, which
    // may already change the block.
    check_rank();
    const types::Scalar element(primitive_type(graph));
    const types::Pointer buffer(static_cast<const types::IType&>(element));
    const std::vector<symbolic::Expression> reduced = reduced_shape();

    const Operands operands = isolate(builder);
    if (operands.block == nullptr) return false;
    scf::Sequence& parent = builder.parent(*operands.block);
    const auto position = static_cast<std::size_t>(parent.index(*operands.block));
    // The assignments on the old block's transition would vanish with it, so the new sequence
    // takes them over.
    const scf::Assignments assignments = parent.at(position).second.assignments();
    const DebugInfo block_info = operands.block->debug_info();
    scf::Sequence& lowered =
        builder.add_sequence_before(parent, *operands.block, assignments, block_info);
    // These references belong to memlets of the old block, so that block has to outlive every step
    // built below.
    const types::IType& input_type = operands.input->base_type();
    const types::IType& output_type = operands.output->base_type();

    // The temporaries, each a heap buffer of the full or the reduced shape.
    symbolic::Expression full_size = types::get_type_size(element, false);
    // Sizes are in bytes: for Double elements of shape {2, 3} reduced over the last axis, 8 * 2 *
    // 3 = 48 for a full buffer and 8 * 2 * 1 = 16 for a reduced one.
    for (const symbolic::Expression& extent : shape()) full_size = symbolic::mul(full_size, extent);
    symbolic::Expression reduced_size = types::get_type_size(element, false);
    for (const symbolic::Expression& extent : reduced) {
        reduced_size = symbolic::mul(reduced_size, extent);
    }
    std::vector<std::pair<std::string, symbolic::Expression>> temporaries;
    // The order of this list is fixed by the indices used to name the buffers below; the flag
    // marks those of the reduced shape.
    for (const auto& [prefix, reduced_only] :
         {std::pair<const char*, bool>{"_softmax_max", true}, {"_softmax_max_bcast", false},
          {"_softmax_sub", false}, {"_softmax_exp", false}, {"_softmax_sum", true},
          {"_softmax_sum_bcast", false}}) {
        const std::string name = builder.find_new_name(prefix);
        builder.add_container(name, buffer);
        // In 64 bits: 8 * m * n of Int32 extents would wrap in an int.
        temporaries.emplace_back(name, widened(builder.subject(),
                                                          reduced_only ? reduced_size : full_size));
    }
    // References into the vector stay valid because nothing is appended to it after this point.
    const std::string& max = temporaries[0].first;
    const std::string& max_bcast = temporaries[1].first;
    const std::string& sub = temporaries[2].first;
    const std::string& exp = temporaries[3].first;
    const std::string& sum = temporaries[4].first;
    const std::string& sum_bcast = temporaries[5].first;

    scf::Block& allocation = builder.add_block(lowered, {}, block_info);
    for (const auto& [name, size] : temporaries) {
        auto& malloc = builder.add_library_node<stdlib::MallocNode>(allocation, debug_info(), size);
        builder.add_computational_memlet(allocation, malloc, "_ret",
                                         builder.add_access(allocation, name), {}, buffer,
                                         debug_info());
    }

    struct Read {
        std::string name;
        const char* connector;
        const types::IType& type;
    };
    // One block of the sequence computing node from reads into result.
    const auto wire = [&](scf::Block& block, df::LibraryNode& node,
                          const std::vector<Read>& reads, const char* connector,
                          const std::string& result, const types::IType& result_type) {
        for (const Read& read : reads) {
            builder.add_computational_memlet(
                block, expansion::add_operand(builder, block, read.name, read.type), node,
                read.connector, {}, read.type, debug_info());
        }
        builder.add_computational_memlet(block, node, connector,
                                         builder.add_access(block, result), {}, result_type,
                                         debug_info());
    };
    // Appends the free at the current end of the sequence, so a call must follow the step that
    // reads the buffer last. The pointer enters and leaves the node through separate access nodes
    // of the same container.
    const auto release = [&](const std::string& name) {
        scf::Block& block = builder.add_block(lowered, {}, block_info);
        auto& free = builder.add_library_node<stdlib::FreeNode>(block, debug_info());
        builder.add_computational_memlet(block, builder.add_access(block, name), free, "_ptr", {},
                                         buffer, debug_info());
        builder.add_computational_memlet(block, free, "_ptr", builder.add_access(block, name), {},
                                         buffer, debug_info());
    };
    const auto add_step = [&]() -> scf::Block& {
        return builder.add_block(lowered, {}, block_info);
    };

    scf::Block& s1 = add_step();
    // Here keepdims is true so that the output extents match reduced_shape, which the broadcast
    // takes as its input shape.
    wire(s1, builder.add_library_node<MaxNode>(s1, debug_info(), shape(), axes(), true),
         {{operands.input_name, "X", input_type}}, "Y", max, buffer);
    scf::Block& s2 = add_step();
    wire(s2, builder.add_library_node<BroadcastNode>(s2, debug_info(), reduced, shape()),
         {{max, "X", buffer}}, "Y", max_bcast, buffer);
    release(max);
    scf::Block& s3 = add_step();
    // Subtracting the maximum leaves the quotient unchanged but makes the largest exponent 0, so
    // finite inputs cannot overflow the exponential: 1000 and 1001 become -1 and 0, giving about
    // 0.368 and 1.
    wire(s3, builder.add_library_node<SubNode>(s3, debug_info(), shape()),
         {{operands.input_name, "A", input_type}, {max_bcast, "B", buffer}}, "C", sub, buffer);
    release(max_bcast);
    scf::Block& s4 = add_step();
    wire(s4, builder.add_library_node<ExpNode>(s4, debug_info(), shape()), {{sub, "X", buffer}},
         "Y", exp, buffer);
    release(sub);
    scf::Block& s5 = add_step();
    // The exponentials stay allocated after this step because the division reads them again. For
    // finite input each sum is at least about 1, since the largest element contributes exp(0).
    wire(s5, builder.add_library_node<SumNode>(s5, debug_info(), shape(), axes(), true),
         {{exp, "X", buffer}}, "Y", sum, buffer);
    scf::Block& s6 = add_step();
    wire(s6, builder.add_library_node<BroadcastNode>(s6, debug_info(), reduced, shape()),
         {{sum, "X", buffer}}, "Y", sum_bcast, buffer);
    release(sum);
    scf::Block& s7 = add_step();
    // Continuing the example, 0.368 / 1.368 is about 0.269 and 1 / 1.368 about 0.731. The output
    // is written only here, after the last read of the input, so both may be the same buffer.
    wire(s7, builder.add_library_node<DivNode>(s7, debug_info(), shape()),
         {{exp, "A", buffer}, {sum_bcast, "B", buffer}}, "C", operands.output_name, output_type);
    release(exp);
    release(sum_bcast);

    // This node goes with the block.
    expansion::remove_replaced_block(builder, *operands.block);
    return true;
}

bool SoftmaxNode::expand_reduction(builder::StructuredVELKBuilder&, analysis::AnalysisManager&,
                                   scf::Sequence&, const std::string&, const std::string&,
                                   const types::IType&, const types::IType&,
                                   const symbolic::Subset&, const symbolic::Subset&) {
    // The base class requires this override, but expand composes whole nodes and does not call it;
    // it adds nothing and declines.
    return false;
}

} // namespace velk::math::tensor
