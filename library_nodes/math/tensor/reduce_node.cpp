/*
 * Lowers a reduction over chosen axes of a row-major tensor into explicit loops. expand isolates
 * the node in a block, puts a new sequence before that block, lets add_reduction_nest fill it,
 * then removes the block and the node with it. The nest takes two callbacks: fold adds the work
 * for one input element, and store writes the finished accumulator to the output element.
 * Subclasses supply the fold through expand_reduction, while a mean uses add_count and
 * add_mean_nest, which divides before the store.
 */
#include "library_nodes/math/tensor/reduce_node.h"

#include <algorithm>

#include "builder/structured_velk_builder.h"
#include "ir/exceptions.h"
#include "ir/structured_control_flow/schedule_type.h"
#include "library_nodes/math/tensor/element_wise_expansion.h"
#include "library_nodes/math/tensor/node_isolation.h"
#include "library_nodes/math/tensor/reduction_identity.h"
#include "library_nodes/math/wide_sizes.h"
#include "types/scalar.h"

namespace velk::math::tensor {

namespace df = data_flow;
namespace scf = structured_control_flow;

// The axes are stored as given, unchecked. A bad one surfaces as an exception from
// reduced_dimensions, which validate, output_shape and isolate all reach.
ReduceNode::ReduceNode(std::uint64_t element_id, const DebugInfo& debug_info, graph::Vertex vertex,
                       df::DataFlowGraph& parent, const df::LibraryNodeCode& code,
                       const std::vector<symbolic::Expression>& shape,
                       const std::vector<std::int64_t>& axes, bool keepdims)
    : TensorNode(element_id, debug_info, vertex, parent, code, {"Y"}, {"X"},
                 df::ImplementationType_NONE),
      shape_(shape), axes_(axes), keepdims_(keepdims) {}

// Turns the axes into ascending, distinct dimension numbers, the form that the binary searches in
// output_shape and add_reduction_nest rely on. A negative axis counts from the end: for rank 3,
// {-1, 0, 2} becomes 2, 0, 2 and then 0, 2. At rank 0 any axis is out of range, and an empty list
// reduces nothing.
std::vector<std::size_t> ReduceNode::reduced_dimensions() const {
    const auto rank = static_cast<std::int64_t>(shape_.size());
    std::vector<std::size_t> dimensions;
    for (std::int64_t axis : axes_) {
        if (axis < -rank || axis >= rank) {
            throw InvalidVELKException("ReduceNode: Axis " + std::to_string(axis) +
                                       " is out of range for rank " + std::to_string(rank));
        }
        dimensions.push_back(static_cast<std::size_t>(axis < 0 ? axis + rank : axis));
    }
    std::sort(dimensions.begin(), dimensions.end());
    // std::unique drops only adjacent duplicates, so the sort has to come first.
    dimensions.erase(std::unique(dimensions.begin(), dimensions.end()), dimensions.end());
    return dimensions;
}

// Shape {2, 3, 4} reduced over axis 1 gives {2, 4}, or {2, 1, 4} with keepdims. Reducing every
// dimension without keepdims gives an empty shape, which add_reduction_nest treats as a scalar
// output.
std::vector<symbolic::Expression> ReduceNode::output_shape() const {
    const std::vector<std::size_t> reduced = reduced_dimensions();
    std::vector<symbolic::Expression> result;
    for (std::size_t d = 0; d < shape_.size(); ++d) {
        if (!std::binary_search(reduced.begin(), reduced.end(), d)) {
            result.push_back(shape_[d]);
        } else if (keepdims_) {
            result.push_back(symbolic::one());
        }
    }
    return result;
}

// The number of input elements folded into one output element: {2, 3, 4} over axes 0 and 2 gives 2
// * 4 = 8. With no reduced dimension it stays 1.
symbolic::Expression ReduceNode::reduced_count() const {
    // A loop over an extent below 1 folds nothing: the count is 0 (a mean of no elements is
    // NaN), not the product of two negative extents or a negative one.
    symbolic::Expression count = symbolic::one();
    for (std::size_t d : reduced_dimensions()) {
        count = symbolic::mul(count, symbolic::max(symbolic::zero(), shape_[d]));
    }
    return count;
}

void ReduceNode::validate(const Function& function) const {
    TensorNode::validate(function);
    // Called only for its exception: an axis out of range makes validation fail.
    reduced_dimensions();
}

// A connector other than X is described by the output shape, so its element count leaves out the
// reduced extents.
Accessed ReduceNode::accessed(const std::string& connector) const {
    std::vector<symbolic::Expression> shape = connector == "X" ? shape_ : output_shape();
    symbolic::Expression elements = expansion::element_count(shape);
    return {std::move(elements), std::move(shape)};
}

void ReduceNode::replace(symbolic::Expression old, symbolic::Expression new_) {
    // Only the extents are symbolic; the axes are plain integers and need no substitution.
    for (symbolic::Expression& extent : shape_) extent = symbolic::subs(extent, old, new_);
}

std::vector<symbolic::Expression> ReduceNode::integer_parameters() const {
    return shape_;
}

// Refuses by returning Operands with a null block, which callers test before they use the other
// members. On success the neighbours of the node are known to be access nodes, which is what makes
// the static casts below valid. The memlet pointers belong to the isolated graph and are of use
// only while its block exists.
ReduceNode::Operands ReduceNode::isolate(builder::StructuredVELKBuilder& builder) {
    df::DataFlowGraph& graph = get_parent();
    // With one memlet on each side, begin() below picks the only candidate.
    if (graph.in_degree(*this) != 1 || graph.out_degree(*this) != 1) return {};
    reduced_dimensions(); // refuses a bad axis before anything changes
    if (!expansion::isolate_node(builder, *this)) return {};
    df::DataFlowGraph& isolated = get_parent(); // the node may have moved to a new block
    Operands operands;
    operands.block = static_cast<scf::Block*>(isolated.get_parent());
    operands.input = &*isolated.in_edges(*this).begin();
    operands.output = &*isolated.out_edges(*this).begin();
    operands.input_name = static_cast<const df::AccessNode&>(operands.input->src()).data();
    operands.output_name = static_cast<const df::AccessNode&>(operands.output->dst()).data();
    return operands;
}

namespace {

// A fresh Int64 loop variable named from prefix.
symbolic::Symbol loop_variable(builder::StructuredVELKBuilder& builder, const std::string& prefix) {
    const std::string name = builder.find_new_name(prefix);
    builder.add_container(name, types::Scalar(types::PrimitiveType::Int64));
    return symbolic::symbol(name);
}

// Counts the variable from 0 in steps of 1 while it is below extent, so an extent of 0 or less
// runs no iteration. Reduced dimensions need the ordinary loop, because each iteration reads the
// accumulator that the one before it wrote.
scf::Sequence& add_loop(builder::StructuredVELKBuilder& builder, scf::Sequence& parent,
                        const symbolic::Symbol& variable, const symbolic::Expression& extent,
                        bool parallel, const DebugInfo& debug_info) {
    const symbolic::Condition condition = symbolic::Lt(variable, extent);
    const symbolic::Expression next = symbolic::add(variable, symbolic::one());
    if (parallel) {
        return builder
            .add_map(parent, variable, condition, symbolic::zero(), next,
                     scf::ScheduleType_Sequential::create(), {}, debug_info)
            .root();
    }
    return builder.add_for(parent, variable, condition, symbolic::zero(), next, {}, debug_info)
        .root();
}

} // namespace

// For shape {2, 3, 4} over axis 1, maps run over dimensions 0 and 2 with the loop over dimension 1
// inside. At i0 = 1, k = 2, i2 = 3 the input offset is (1 * 3 + 2) * 4 + 3 = 23 and the output
// offset is 1 * 4 + 3 = 7. With keepdims the output is {2, 1, 4} and the offset is still 7.
void ReduceNode::add_reduction_nest(builder::StructuredVELKBuilder& builder,
                                    scf::Sequence& sequence, const types::IType& input_type,
                                    const types::IType& output_type,
                                    types::PrimitiveType accumulator, const std::string& identity,
                                    const Fold& fold, const Store& store) const {
    const DebugInfo debug_info = sequence.debug_info();
    const std::vector<std::size_t> reduced = reduced_dimensions();
    const std::vector<symbolic::Expression> out_shape = output_shape();

    // Kept dimensions outside as maps, reduced ones inside as loops, each in ascending order;
    // between them the accumulator of one output element starts at the identity.
    std::vector<symbolic::Expression> index(shape_.size());
    scf::Sequence* current = &sequence;
    scf::Sequence* element_body = &sequence;
    const types::Scalar held_type(accumulator);
    const std::string held = builder.find_new_name("_reduce_acc");
    // One scalar serves all output elements in turn, so it has to be reset for each of them.
    builder.add_container(held, held_type);
    for (int reduced_pass = 0; reduced_pass < 2; ++reduced_pass) {
        if (reduced_pass == 1) {
            // The body of the innermost map, or the given sequence when no dimension is kept. The
            // reset, the reduced loops and the store all belong to it, in that order.
            element_body = current;
            // Added ahead of the reduced loops. If one of those has extent 0, nothing is folded
            // and store receives the identity itself.
            scf::Block& start = builder.add_block(*current, {}, debug_info);
            expansion::add_identity(builder, start, identity, held, {}, held_type);
        }
        for (std::size_t d = 0; d < shape_.size(); ++d) {
            const bool is_reduced = std::binary_search(reduced.begin(), reduced.end(), d);
            if (is_reduced != (reduced_pass == 1)) continue;
            const symbolic::Symbol variable = loop_variable(builder, is_reduced ? "_k" : "_i");
            current = &add_loop(builder, *current, variable, shape_[d], !is_reduced, debug_info);
            // Filed under the dimension's own number rather than its depth in the nest, so the
            // row-major offsets below hold although the kept loops come first.
            index[d] = variable;
        }
    }
    symbolic::Expression input_offset = symbolic::zero();
    symbolic::Expression output_offset = symbolic::zero();
    // Counts output dimensions; it lags behind d once a reduced dimension has been left out of the
    // output.
    std::size_t j = 0;
    for (std::size_t d = 0; d < shape_.size(); ++d) {
        input_offset = symbolic::add(symbolic::mul(input_offset, shape_[d]), index[d]);
        const bool is_reduced = std::binary_search(reduced.begin(), reduced.end(), d);
        if (is_reduced && !keepdims_) continue;
        output_offset = symbolic::add(symbolic::mul(output_offset, out_shape[j++]),
                                      is_reduced ? symbolic::zero() : index[d]);
    }
    symbolic::Subset input_element, output_element;
    const Function& function = builder.subject();
    // A tensor without dimensions has no offset to index, so its element subset stays empty.
    if (!shape_.empty()) input_element.push_back(widened(function, input_offset));
    if (!out_shape.empty()) output_element.push_back(widened(function, output_offset));
    const symbolic::Subset output_subset = expansion::operand_subset(output_type, output_element);
    fold(*current, expansion::operand_subset(input_type, input_element), output_subset, held);
    // Appended to the element's body after the reduced loops, so the store sees the complete fold
    // and runs once per output element.
    scf::Block& last = builder.add_block(*element_body, {}, debug_info);
    store(last, builder.add_access(last, held, debug_info), output_subset);
}

// Sums of the narrower types are held in Double to keep small addends: in Float, 16777216 + 1
// stays 16777216, while Double holds 16777217.
types::PrimitiveType ReduceNode::sum_type(types::PrimitiveType element) {
    switch (element) {
    case types::PrimitiveType::Half:
    case types::PrimitiveType::BFloat:
    case types::PrimitiveType::Float: return types::PrimitiveType::Double;
    default: return element;
    }
}

// Copies a scalar container to one output element. The read memlet carries the type of the value
// and the write memlet that of the output, so a Double accumulator is narrowed to a Float output
// only at this point.
void ReduceNode::add_store(builder::StructuredVELKBuilder& builder, scf::Block& block,
                           df::AccessNode& value, const std::string& output_name,
                           const types::IType& output_type,
                           const symbolic::Subset& output_subset) const {
    const types::IType& type = builder.subject().type(value.data());
    auto& assign = builder.add_tasklet(block, df::assign, "_out", {"_in"}, debug_info());
    builder.add_computational_memlet(block, value, assign, "_in", {}, type, debug_info());
    builder.add_computational_memlet(block, assign, "_out",
                                     builder.add_access(block, output_name, debug_info()),
                                     output_subset, output_type, debug_info());
}

std::string ReduceNode::add_count(builder::StructuredVELKBuilder& builder,
                                  scf::Sequence& sequence) const {
    const std::string count = builder.find_new_name("_mean_count");
    builder.add_container(count, types::Scalar(types::PrimitiveType::Int64));
    const symbolic::Expression value = widened(builder.subject(), reduced_count());
    // The block is empty; the count is set by the assignment on its transition. What is appended
    // to the sequence afterwards can read it, so the nest that divides by it has to be added
    // later.
    builder.add_block(sequence, {{symbolic::symbol(count), value}}, sequence.debug_info());
    return count;
}

// A sum of 10 with a count of 4 gives 2.5, and an empty reduction gives 0 / 0, a NaN.
df::AccessNode& ReduceNode::add_division_by_count(builder::StructuredVELKBuilder& builder,
                                                  scf::Block& block, df::AccessNode& value,
                                                  const std::string& count) const {
    // The count is read as a value of the quotient's type: the division converts it.
    const types::IType& type = builder.subject().type(value.data());
    auto& divide = builder.add_tasklet(block, df::fp_div, "_out", {"_in1", "_in2"}, debug_info());
    builder.add_computational_memlet(block, value, divide, "_in1", {}, type, debug_info());
    builder.add_computational_memlet(block, builder.add_access(block, count, debug_info()), divide,
                                     "_in2", {}, type, debug_info());
    // The quotient overwrites the accumulator through a second access node, which keeps the graph
    // free of a cycle. The nest resets the accumulator before the next output element.
    auto& quotient = builder.add_access(block, value.data(), debug_info());
    builder.add_computational_memlet(block, divide, "_out", quotient, {}, type, debug_info());
    return quotient;
}

// count names the container that add_count filled earlier in the same sequence. The accumulator's
// type follows from the output type, not from the input type.
void ReduceNode::add_mean_nest(builder::StructuredVELKBuilder& builder,
                               scf::Sequence& sequence, const std::string& input_name,
                               const types::IType& input_type, const std::string& output_name,
                               const types::IType& output_type, const std::string& count) const {
    const types::Scalar sum(sum_type(output_type.primitive_type()));
    add_reduction_nest(
        builder, sequence, input_type, output_type, sum.primitive_type(), identity(),
        [&](scf::Sequence& body, const symbolic::Subset& input_subset, const symbolic::Subset&,
            const std::string& accumulator) {
            add_fold_block(builder, body, input_name, accumulator, input_type, sum, input_subset,
                           {}, [&](scf::Block& block) -> df::CodeNode& {
                               return builder.add_tasklet(block, df::fp_add, "_out",
                                                          {"_in1", "_in2"}, debug_info());
                           });
        },
        [&](scf::Block& block, df::AccessNode& accumulator, const symbolic::Subset& output_subset) {
            // Dividing first lets the quotient be formed in the accumulator's type; only the
            // result is converted to the type of Y.
            add_store(builder, block, add_division_by_count(builder, block, accumulator, count),
                      output_name, output_type, output_subset);
        });
}

// When isolate declines, this answers false before anything is built.
bool ReduceNode::expand(builder::StructuredVELKBuilder& builder,
                        analysis::AnalysisManager& analysis_manager) {
    const Operands operands = isolate(builder);
    if (operands.block == nullptr) return false;
    scf::Sequence& parent = builder.parent(*operands.block);
    const auto position = static_cast<std::size_t>(parent.index(*operands.block));
    // Taken as a copy and given to the new sequence, because the transition it comes from
    // disappears with the block.
    const scf::Assignments assignments = parent.at(position).second.assignments();
    scf::Sequence& lowered = builder.add_sequence_before(parent, *operands.block, assignments,
                                                         operands.block->debug_info());
    // Both types are references reached through the isolated memlets, so the block may go only
    // after the nest is complete.
    const types::IType& input_type = operands.input->base_type();
    const types::IType& output_type = operands.output->base_type();
    const types::PrimitiveType accumulator = accumulator_type(output_type.primitive_type());
    add_reduction_nest(
        builder, lowered, input_type, output_type, accumulator, identity(),
        [&](scf::Sequence& body, const symbolic::Subset& input_subset, const symbolic::Subset&,
            const std::string& held) {
            // The subclass sees the accumulator as its output, with an empty subset because it is
            // a scalar. Y is left alone until the store.
            expand_reduction(builder, analysis_manager, body, operands.input_name, held,
                             input_type, types::Scalar(accumulator), input_subset, {});
        },
        [&](scf::Block& block, df::AccessNode& held, const symbolic::Subset& output_subset) {
            add_store(builder, block, held, operands.output_name, output_type, output_subset);
        });
    // This node goes with the block.
    expansion::remove_replaced_block(builder, *operands.block);
    return true;
}

// Adds one block that computes output = operation(input, output). The callback has to create its
// node in the block it is given, with inputs _in1 and _in2 and output _out; _in1 receives the new
// element and _in2 the running value.
void ReduceNode::add_fold_block(
    builder::StructuredVELKBuilder& builder, scf::Sequence& body, const std::string& input_name,
    const std::string& output_name, const types::IType& input_type,
    const types::IType& output_type, const symbolic::Subset& input_subset,
    const symbolic::Subset& output_subset,
    const std::function<df::CodeNode&(scf::Block&)>& operation) const {
    scf::Block& block = builder.add_block(body);
    df::CodeNode& fold = operation(block);
    df::AccessNode& input = expansion::add_operand(builder, block, input_name, input_type);
    // The container gets two access nodes, one read and one written, since a single node would
    // close a cycle through the fold.
    auto& before = builder.add_access(block, output_name, debug_info());
    auto& after = builder.add_access(block, output_name, debug_info());
    builder.add_memlet(block, input, "void", fold, "_in1", input_subset, input_type,
                       debug_info());
    builder.add_memlet(block, before, "void", fold, "_in2", output_subset, output_type,
                       debug_info());
    builder.add_memlet(block, fold, "_out", after, "void", output_subset, output_type,
                       debug_info());
}

} // namespace velk::math::tensor
