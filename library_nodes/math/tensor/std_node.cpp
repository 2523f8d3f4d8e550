/*
 * Lowers a standard deviation over chosen axes into two passes of loops over the same input. The
 * first pass stores one mean per output element; the second adds up the squared differences from
 * that mean, divides by the count and takes the root. Both passes share the mean container and the
 * count, and expand builds them in that order inside one new sequence that replaces the node's
 * block. With a pointer output the means live on the heap between a malloc block and a free block;
 * otherwise the mean is a plain scalar container.
 */
#include "library_nodes/math/tensor/std_node.h"

#include <stdexcept>

#include "builder/structured_velk_builder.h"
#include "library_nodes/math/cmath/cmath_node.h"
#include "library_nodes/math/tensor/element_wise_expansion.h"
#include "library_nodes/math/wide_sizes.h"
#include "library_nodes/stdlib/free_node.h"
#include "library_nodes/stdlib/malloc_node.h"
#include "types/pointer.h"
#include "types/scalar.h"
#include "types/utils.h"

namespace velk::math::tensor {

namespace df = data_flow;
namespace scf = structured_control_flow;

StdNode::StdNode(std::uint64_t element_id, const DebugInfo& debug_info, graph::Vertex vertex,
                 df::DataFlowGraph& parent, const std::vector<symbolic::Expression>& shape,
                 const std::vector<std::int64_t>& axes, bool keepdims)
    : ReduceNode(element_id, debug_info, vertex, parent, LibraryNodeType_Std, shape, axes,
                 keepdims) {}

std::unique_ptr<df::DataFlowNode> StdNode::clone(std::uint64_t element_id, graph::Vertex vertex,
                                                 df::DataFlowGraph& parent) const {
    // The copy keeps what defines the operation (shape, axes, keepdims) and the debug info;
    // identity and place in a graph come from the caller.
    return std::make_unique<StdNode>(element_id, debug_info(), vertex, parent, shape(), axes(),
                                     keepdims());
}

// The replacement is built in full before the old block goes, since the operands and their types
// are held by reference until the second nest is complete. A false return comes before this
// function has added any sequence or container.
bool StdNode::expand(builder::StructuredVELKBuilder& builder, analysis::AnalysisManager&) {
    const Operands operands = isolate(builder);
    if (operands.block == nullptr) return false;
    scf::Sequence& parent = builder.parent(*operands.block);
    const auto position = static_cast<std::size_t>(parent.index(*operands.block));
    // The assignments sit on the transition that follows the block. The new sequence takes them
    // over, so that code after it still sees the symbols they set once the block is removed.
    const scf::Assignments assignments = parent.at(position).second.assignments();
    const DebugInfo block_info = operands.block->debug_info();
    scf::Sequence& lowered =
        builder.add_sequence_before(parent, *operands.block, assignments, block_info);
    const types::IType& input_type = operands.input->base_type();
    const types::IType& output_type = operands.output->base_type();
    // Means, differences and squares all use this type, which can be wider than the output's:
    // Float elements are summed in Double.
    const types::Scalar sum(sum_type(output_type.primitive_type()));
    const bool buffer = output_type.type_id() == types::TypeID::Pointer;

    // The mean, of the output's shape, kept in the type the sums run in.
    const types::Pointer mean_buffer(static_cast<const types::IType&>(sum));
    // The cast gives both arms of the conditional a common base type, so the reference binds to
    // one of the two locals instead of a sliced copy. Both locals must therefore outlive every use
    // of mean_type.
    const types::IType& mean_type = buffer ? static_cast<const types::IType&>(mean_buffer) : sum;
    const std::string mean = builder.find_new_name("_std_mean");
    builder.add_container(mean, mean_type);
    if (buffer) {
        symbolic::Expression size = types::get_type_size(sum, false);
        // One mean per output element: for an output of 4 by 6 with Double sums this gives 8 * 4 *
        // 6 = 192 bytes.
        for (const symbolic::Expression& extent : output_shape()) {
            size = symbolic::mul(size, extent);
        }
        scf::Block& allocation = builder.add_block(lowered, {}, block_info);
        // In 64 bits: 8 * m * n of Int32 extents would wrap in an int.
        auto& malloc = builder.add_library_node<stdlib::MallocNode>(
            allocation, debug_info(), widened(builder.subject(), size));
        builder.add_computational_memlet(allocation, malloc, "_ret",
                                         builder.add_access(allocation, mean), {}, mean_type,
                                         debug_info());
    }
    // The same divisor serves both passes. It is the full count, not the count less one, so the
    // result is the population deviation.
    const std::string count = add_count(builder, lowered);
    add_mean_nest(builder, lowered, operands.input_name, input_type, mean, mean_type, count);

    // Y = sqrt(the sum of (X - mean)^2 / count), rounded to Y's type once.
    const std::string difference = builder.find_new_name("_std_difference");
    builder.add_container(difference, sum);
    // For X = 2, 4, 4, 4, 5, 5, 7, 9 the first pass leaves the mean 5. The squared differences 9,
    // 1, 1, 1, 0, 0, 4, 16 add up to 32; divided by 8 that is 4, and the root is 2.
    add_reduction_nest(
        builder, lowered, input_type, output_type, sum.primitive_type(), identity(),
        [&](scf::Sequence& body, const symbolic::Subset& input_subset,
            const symbolic::Subset& output_subset, const std::string& accumulator) {
            scf::Block& block = builder.add_block(body);
            auto& x = expansion::add_operand(builder, block, operands.input_name, input_type);
            auto& m = builder.add_access(block, mean);
            auto& d = builder.add_access(block, difference);
            auto& sub = builder.add_tasklet(block, df::fp_sub, "_out", {"_in1", "_in2"});
            builder.add_memlet(block, x, "void", sub, "_in1", input_subset, input_type);
            // The mean has the output's shape, so the output subset also picks the mean that
            // belongs to this input element.
            builder.add_memlet(block, m, "void", sub, "_in2", output_subset, mean_type);
            builder.add_memlet(block, sub, "_out", d, "void", {}, sum);
            // Computes d * d + accumulator: the difference feeds both factors. It is written
            // earlier in the same block, so no value of it carries over from one element to the
            // next.
            auto& accumulate =
                builder.add_tasklet(block, df::fp_fma, "_out", {"_in1", "_in2", "_in3"});
            builder.add_memlet(block, d, "void", accumulate, "_in1", {}, sum);
            builder.add_memlet(block, d, "void", accumulate, "_in2", {}, sum);
            builder.add_memlet(block, builder.add_access(block, accumulator), "void", accumulate,
                               "_in3", {}, sum);
            builder.add_memlet(block, accumulate, "_out", builder.add_access(block, accumulator),
                               "void", {}, sum);
        },
        [&](scf::Block& block, df::AccessNode& accumulator, const symbolic::Subset& output_subset) {
            df::AccessNode& variance = add_division_by_count(builder, block, accumulator, count);
            auto& root = builder.add_library_node<cmath::CMathNode>(
                block, debug_info(), cmath::CMathFunction::sqrt, sum.primitive_type());
            builder.add_computational_memlet(block, variance, root, "_in1", {}, sum,
                                             debug_info());
            // A second access node on the accumulator's container: the root overwrites the sum,
            // which is no longer needed, and is then stored to the output.
            auto& deviation = builder.add_access(block, accumulator.data(), debug_info());
            builder.add_computational_memlet(block, root, "_out", deviation, {}, sum,
                                             debug_info());
            add_store(builder, block, deviation, operands.output_name, output_type,
                      output_subset);
        });
    // Same condition as the allocation, so each malloc is paired with one free. The release
    // follows the second nest, the last reader of the means.
    if (buffer) {
        scf::Block& release = builder.add_block(lowered, {}, block_info);
        auto& free = builder.add_library_node<stdlib::FreeNode>(release, debug_info());
        builder.add_computational_memlet(release, builder.add_access(release, mean), free, "_ptr",
                                         {}, mean_type, debug_info());
        builder.add_computational_memlet(release, free, "_ptr", builder.add_access(release, mean),
                                         {}, mean_type, debug_info());
    }
    // This node goes with the block.
    expansion::remove_replaced_block(builder, *operands.block);
    return true;
}

// A fold that sees one element at a time cannot do this work: every difference needs the finished
// mean, which takes a complete pass of its own. The override of expand replaces that route, and a
// call here throws.
bool StdNode::expand_reduction(builder::StructuredVELKBuilder&, analysis::AnalysisManager&,
                               scf::Sequence&, const std::string&, const std::string&,
                               const types::IType&, const types::IType&, const symbolic::Subset&,
                               const symbolic::Subset&) {
    throw std::runtime_error("StdNode::expand_reduction should not be called");
}

} // namespace velk::math::tensor
