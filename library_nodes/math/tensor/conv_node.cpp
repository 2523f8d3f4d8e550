/*
 * Implements a convolution node over any number of spatial axes and lowers it to a loop nest. The
 * node holds shapes, strides, pads and dilations as symbolic expressions; small accessors supply
 * defaults for omitted lists, and the output extent is derived from them. validate and expand
 * share check_geometry, and the bounds it tests are used again by expand as a run-time condition
 * around the loops. The nest visits each output element, sums the products of input and kernel in
 * an accumulator, then adds the optional bias and stores. The old block is removed once the nest
 * is complete.
 */
#include "library_nodes/math/tensor/conv_node.h"

#include "builder/structured_velk_builder.h"
#include "ir/data_flow/constant_node.h"
#include "ir/exceptions.h"
#include "ir/structured_control_flow/schedule_type.h"
#include "library_nodes/math/tensor/element_wise_expansion.h"
#include "library_nodes/math/tensor/node_isolation.h"
#include "symbolic/special_functions.h"
#include "types/scalar.h"

namespace velk::math::tensor {

namespace df = data_flow;
namespace scf = structured_control_flow;

namespace {

// Puts the separator between entries, so an empty list gives an empty text and {1, 3} gives "1,
// 3".
std::string joined(const std::vector<symbolic::Expression>& list) {
    std::string text;
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (i > 0) text += ", ";
        text += list[i]->__str__();
    }
    return text;
}

// The container is added before returning, so the next request for the same base name gets a
// different one.
symbolic::Symbol loop_variable(builder::StructuredVELKBuilder& builder, const std::string& base) {
    const std::string name = builder.find_new_name(base);
    // Signed: an extent <= 0 (a batch of n = -1) must run no iteration.
    builder.add_container(name, types::Scalar(types::PrimitiveType::Int64));
    return symbolic::symbol(name);
}

// Adds a loop from 0 up to but not including the bound, in steps of 1, and returns its body so
// that calls can be nested. The new loop variable is handed back through the last parameter.
scf::Sequence& add_loop(builder::StructuredVELKBuilder& builder, scf::Sequence& parent,
                        const std::string& base, const symbolic::Expression& bound, bool map,
                        const DebugInfo& debug_info, symbolic::Symbol& variable) {
    variable = loop_variable(builder, base);
    const symbolic::Condition condition = symbolic::Lt(variable, bound);
    const symbolic::Expression next = symbolic::add(variable, symbolic::one());
    // A map is for iterations that do not depend on each other, here the output positions. The
    // summing loops carry a value from one iteration to the next and must be ordinary for loops.
    if (map) {
        return builder
            .add_map(parent, variable, condition, symbolic::zero(), next,
                     scf::ScheduleType_Sequential::create(), {}, debug_info)
            .root();
    }
    return builder.add_for(parent, variable, condition, symbolic::zero(), next, {}, debug_info)
        .root();
}

} // namespace

// "B" is among the declared inputs but may stay unconnected; validate insists on X and W alone.
ConvNode::ConvNode(std::uint64_t element_id, const DebugInfo& debug_info, graph::Vertex vertex,
                   df::DataFlowGraph& parent, const std::vector<symbolic::Expression>& shape,
                   const std::vector<symbolic::Expression>& kernel_shape,
                   const std::vector<symbolic::Expression>& strides,
                   const std::vector<symbolic::Expression>& pads,
                   const std::vector<symbolic::Expression>& dilations,
                   symbolic::Expression output_channels, symbolic::Expression group)
    : TensorNode(element_id, debug_info, vertex, parent, LibraryNodeType_Conv, {"Y"},
                 {"X", "W", "B"}, df::ImplementationType_NONE),
      shape_(shape), kernel_shape_(kernel_shape), strides_(strides), pads_(pads),
      dilations_(dilations), output_channels_(std::move(output_channels)),
      group_(std::move(group)) {}

// An omitted list means stride 1 on each axis.
symbolic::Expression ConvNode::stride(std::size_t axis) const {
    return axis < strides_.size() ? strides_[axis] : symbolic::one();
}
// The first half of pads holds the start of each axis, the second half the ends.
symbolic::Expression ConvNode::pad_begin(std::size_t axis) const {
    return axis < pads_.size() ? pads_[axis] : symbolic::zero();
}
// With two kernel axes, the end pad of axis 1 is entry 2 + 1 = 3 of {begin0, begin1, end0, end1}.
symbolic::Expression ConvNode::pad_end(std::size_t axis) const {
    const std::size_t index = kernel_shape_.size() + axis;
    return index < pads_.size() ? pads_[index] : symbolic::zero();
}
symbolic::Expression ConvNode::dilation(std::size_t axis) const {
    return axis < dilations_.size() ? dilations_[axis] : symbolic::one();
}

namespace {

// dilation * (kernel - 1) + 1: the input positions one output element reads along an axis.
symbolic::Expression span(const ConvNode& node, std::size_t axis) {
    // A kernel of 3 with dilation 2 touches positions 0, 2 and 4, so the span is 2 * (3 - 1) + 1 =
    // 5.
    return symbolic::add(symbolic::mul(node.dilation(axis),
                                       symbolic::sub(node.kernel_shape()[axis], symbolic::one())),
                         symbolic::one());
}

// D + pads: the input extent along an axis, padding included.
symbolic::Expression padded_extent(const ConvNode& node, std::size_t axis) {
    // The first two entries of the shape are batch and channels, so spatial axis 0 is entry 2.
    return symbolic::add(node.shape()[2 + axis],
                         symbolic::add(node.pad_begin(axis), node.pad_end(axis)));
}

// D + pads - span: how far the first kernel position may move.
symbolic::Expression extent_numerator(const ConvNode& node, std::size_t axis) {
    return symbolic::sub(padded_extent(node, axis), span(node, axis));
}

} // namespace

symbolic::Expression ConvNode::output_extent(std::size_t axis) const {
    // div truncates toward zero, so the numerator is moved up by one stride and clamped at 0:
    // for a negative numerator this gives 0 where truncation would give 1.
    const symbolic::Expression s = stride(axis);
    // Input 7, kernel 3, stride 2: the numerator is 4 and (4 + 2) / 2 = 3 outputs, starting at 0,
    // 2 and 4. Input 2 with the same kernel: the numerator is -1 and (-1 + 2) / 2 = 0 outputs.
    return symbolic::div(
        symbolic::max(symbolic::zero(), symbolic::add(extent_numerator(*this, axis), s)), s);
}

// Goes from connections to list lengths to values, so that check_geometry sees a non-empty kernel
// shape and lists of matching length.
void ConvNode::validate(const Function& function) const {
    TensorNode::validate(function);
    bool has_x = false;
    bool has_w = false;
    // Inputs are recognised by connector name, so the order of the edges does not matter.
    for (const df::Memlet& memlet : get_parent().in_edges(*this)) {
        has_x = has_x || memlet.dst_conn() == "X";
        has_w = has_w || memlet.dst_conn() == "W";
    }
    if (!has_x) throw InvalidVELKException("ConvNode: Required input 'X' is not connected");
    if (!has_w) throw InvalidVELKException("ConvNode: Required input 'W' is not connected");
    if (kernel_shape_.empty()) throw InvalidVELKException("ConvNode kernel_shape cannot be empty");
    // The kernel shape defines the number of spatial axes; the other lists are measured against
    // it, and an empty one stands for its defaults.
    const std::size_t rank = kernel_shape_.size();
    if (!strides_.empty() && strides_.size() != rank) {
        throw InvalidVELKException("ConvNode strides must match kernel spatial dimensions");
    }
    if (!pads_.empty() && pads_.size() != 2 * rank) {
        throw InvalidVELKException(
            "ConvNode pads must have 2 * spatial dimensions (start and end for each axis)");
    }
    if (!dilations_.empty() && dilations_.size() != rank) {
        throw InvalidVELKException("ConvNode dilations must match kernel spatial dimensions");
    }
    check_geometry();
}

// Kept apart from validate because expand calls it too, before it reads shape_ by position.
void ConvNode::check_geometry() const {
    const std::size_t rank = kernel_shape_.size();
    if (shape_.size() != rank + 2) {
        throw InvalidVELKException("ConvNode shape must have 2 + " + std::to_string(rank) +
                                   " extents (N, C_in and one per kernel dimension), found " +
                                   std::to_string(shape_.size()));
    }
    // Compared with the integer 1, so a symbolic group is refused even if it would be 1 at run
    // time. The nest relies on this: it pairs each output channel with all input channels.
    if (!symbolic::eq(group_, symbolic::one())) {
        throw InvalidVELKException("ConvNode: group " + group_->__str__() +
                                   " is not supported, only group 1");
    }
    // The extent formulas take pads into account, but the nest reads X with no guard for positions
    // outside it, so a pad that is not the integer 0 is refused.
    for (const symbolic::Expression& pad : pads_) {
        if (!symbolic::eq(pad, symbolic::zero())) {
            throw InvalidVELKException(
                "ConvNode: padding is not supported, pads must be 0 (found " + pad->__str__() +
                ")");
        }
    }
    // Uses the same list that expand later turns into a run-time condition, so both places agree
    // on what a valid parameter is.
    library_nodes::refuse_failing(parameter_bounds());
}

// Each entry is a value, the minimum it must reach and the message for when it does not. Values
// may be symbolic, in which case the answer may be known only at run time.
std::vector<library_nodes::ParameterBound> ConvNode::parameter_bounds() const {
    std::vector<library_nodes::ParameterBound> bounds;
    const symbolic::Expression one = symbolic::one();
    // The second condition keeps shape_[2 + axis] in range when the shape has too few entries.
    for (std::size_t axis = 0; axis < kernel_shape_.size() && 2 + axis < shape_.size(); ++axis) {
        const std::string where = " of axis " + std::to_string(axis);
        bounds.push_back({kernel_shape_[axis], one,
                          "ConvNode: kernel extent" + where + " must be at least 1"});
        // This minimum also keeps the division by the stride in output_extent away from zero.
        bounds.push_back({stride(axis), one, "ConvNode: stride" + where + " must be at least 1"});
        // With kernel 3 and dilation 2 the next bound needs an input extent of at least 5: 5 gives
        // one output position, 4 fails.
        bounds.push_back(
            {dilation(axis), one, "ConvNode: dilation" + where + " must be at least 1"});
        // The input holds the dilated kernel: the output extent is not negative.
        bounds.push_back({padded_extent(*this, axis), span(*this, axis),
                          "ConvNode: input extent " + shape_[2 + axis]->__str__() + where +
                              " is smaller than the dilated kernel"});
    }
    return bounds;
}

// Covers the same members as integer_parameters. A new symbolic member has to be added to both,
// and to clone, or it would keep the old symbol or get lost in a copy.
void ConvNode::replace(symbolic::Expression old, symbolic::Expression new_) {
    for (auto* list : {&shape_, &kernel_shape_, &strides_, &pads_, &dilations_}) {
        for (symbolic::Expression& e : *list) e = symbolic::subs(e, old, new_);
    }
    output_channels_ = symbolic::subs(output_channels_, old, new_);
    group_ = symbolic::subs(group_, old, new_);
}

std::unique_ptr<df::DataFlowNode> ConvNode::clone(std::uint64_t element_id, graph::Vertex vertex,
                                                  df::DataFlowGraph& parent) const {
    return std::make_unique<ConvNode>(element_id, debug_info(), vertex, parent, shape_,
                                      kernel_shape_, strides_, pads_, dilations_, output_channels_,
                                      group_);
}

// Pads and dilations are left out of the text, so nodes that differ only there print alike.
std::string ConvNode::toStr() const {
    return "Conv(shape=[" + joined(shape_) + "], kernel_shape=[" + joined(kernel_shape_) +
           "], strides=[" + joined(strides_) + "], output_channels=" +
           output_channels_->__str__() + ", group=" + group_->__str__() + ")";
}

// The lists follow one another without markers, ending with output channels and group; omitted
// lists contribute nothing, not their defaults.
std::vector<symbolic::Expression> ConvNode::integer_parameters() const {
    std::vector<symbolic::Expression> result;
    for (const auto* list : {&shape_, &kernel_shape_, &strides_, &pads_, &dilations_}) {
        result.insert(result.end(), list->begin(), list->end());
    }
    result.push_back(output_channels_);
    result.push_back(group_);
    return result;
}

namespace {

// Plain pointers to memlets owned by the graph. They hold until the graph is changed, which is why
// expand fills a second set after isolation.
struct ConvMemlets {
    const df::Memlet* x = nullptr;
    const df::Memlet* w = nullptr;
    // Stays null when the node has no bias.
    const df::Memlet* b = nullptr;
};

// Sorts the incoming edges by connector. If a connector occurs twice, the later edge wins here;
// expand detects that case by comparing the number of edges.
ConvMemlets conv_memlets(const df::DataFlowGraph& graph, const df::LibraryNode& node) {
    ConvMemlets memlets;
    for (const df::Memlet& memlet : graph.in_edges(node)) {
        if (memlet.dst_conn() == "X") {
            memlets.x = &memlet;
        } else if (memlet.dst_conn() == "W") {
            memlets.w = &memlet;
        } else if (memlet.dst_conn() == "B") {
            memlets.b = &memlet;
        } else {
            throw InvalidVELKException("ConvNode has unexpected input: " + memlet.dst_conn());
        }
    }
    if (memlets.x == nullptr || memlets.w == nullptr) {
        throw InvalidVELKException("ConvNode requires X and W inputs");
    }
    return memlets;
}

} // namespace

// Declining returns false with the program unchanged, while a bad geometry or a missing X or W
// throws. Both kinds of test come before isolate_node, the first call that may alter the program.
bool ConvNode::expand(builder::StructuredVELKBuilder& builder, analysis::AnalysisManager&) {
    df::DataFlowGraph& graph = get_parent();
    const types::PrimitiveType element_type = primitive_type(graph);
    const ConvMemlets inputs = conv_memlets(graph, *this);
    if (kernel_shape_.empty()) return false;
    check_geometry();
    const bool has_bias = inputs.b != nullptr;
    // Two edges without bias, three with it. X connected twice plus W makes three edges without a
    // bias, and is declined.
    if (graph.out_degree(*this) != 1 || graph.in_degree(*this) != (has_bias ? 3u : 2u)) {
        return false;
    }
    // The nest reads X, W and B while it writes Y: operands must be containers other than Y.
    const auto* y_access =
        dynamic_cast<const df::AccessNode*>(&graph.out_edges(*this).begin()->dst());
    if (y_access == nullptr) return false;
    const std::string& y_name = y_access->data();
    // The null entry is an absent bias. If an operand shared Y's container, storing one output
    // element could overwrite input that a later element still has to read.
    for (const df::Memlet* input : {inputs.x, inputs.w, inputs.b}) {
        if (input == nullptr) continue;
        const auto* source = dynamic_cast<const df::AccessNode*>(&input->src());
        if (source == nullptr || dynamic_cast<const df::ConstantNode*>(source) != nullptr ||
            source->data() == y_name) {
            return false;
        }
    }
    if (!expansion::isolate_node(builder, *this)) return false;
    df::DataFlowGraph& isolated = get_parent(); // the node may have moved to a new block

    // Isolation keeps this node and its access nodes; its memlets are looked up again.
    auto& block = static_cast<scf::Block&>(*isolated.get_parent());
    // Replaces the pointers in inputs, which must not be used after isolation.
    const auto [x, w, b] = conv_memlets(isolated, *this);
    const df::Memlet& y = *isolated.out_edges(*this).begin();
    const auto& x_node = static_cast<const df::AccessNode&>(x->src());
    const auto& w_node = static_cast<const df::AccessNode&>(w->src());
    const auto& y_node = static_cast<const df::AccessNode&>(y.dst());
    const auto* b_node = b != nullptr ? &static_cast<const df::AccessNode&>(b->src()) : nullptr;

    scf::Sequence& parent = builder.parent(block);
    const auto position = static_cast<std::size_t>(parent.index(block));
    // Taken by value before the insertion below moves the block to another index. The assignments
    // go to the new sequence, as the block's transition vanishes with the block.
    const scf::Assignments assignments = parent.at(position).second.assignments();
    const DebugInfo debug_info = block.debug_info();
    // Parameters below their minimum at run time: no iteration, and Y keeps its values.
    scf::Sequence& lowered = library_nodes::where_bounds_hold(
        builder, builder.add_sequence_before(parent, block, assignments, debug_info),
        parameter_bounds(), debug_info);

    const std::size_t rank = kernel_shape_.size();
    const symbolic::Expression& batch = shape_[0];
    const symbolic::Expression& input_channels = shape_[1];
    symbolic::Symbol n, oc, ic;
    std::vector<symbolic::Expression> od(rank), k(rank), out_extents(rank);
    // Loops over batch, output channel and output position surround the sum. Each combination
    // writes a different element of Y.
    scf::Sequence* current = &add_loop(builder, lowered, "n", batch, true, debug_info, n);
    current = &add_loop(builder, *current, "oc", output_channels_, true, debug_info, oc);
    for (std::size_t i = 0; i < rank; ++i) {
        symbolic::Symbol variable;
        // Kept because the same expression serves twice, as the loop bound here and as the extent
        // of Y in its offset; the two must agree for Y to be filled without gaps.
        out_extents[i] = output_extent(i);
        current = &add_loop(builder, *current, "od" + std::to_string(i), out_extents[i], true,
                            debug_info, variable);
        od[i] = variable;
    }
    // Remembered while current moves deeper. Three things are appended to this body in order: the
    // reset of the accumulator, the summing loops and the store.
    scf::Sequence& element_body = *current;

    const types::Scalar scalar(element_type);
    const std::string accumulator = builder.find_new_name("_conv_accum");
    builder.add_container(accumulator, scalar);
    {
        // The reset sits inside the output loops, so the sum starts again at zero for each output
        // element.
        scf::Block& init = builder.add_block(element_body, {}, debug_info);
        auto& target = builder.add_access(init, accumulator, debug_info);
        auto& zero = builder.add_constant(init, "0.0", scalar, debug_info);
        auto& assign = builder.add_tasklet(init, df::assign, "_out", {"_in"}, debug_info);
        builder.add_memlet(init, zero, "void", assign, "_in", {}, scalar, debug_info);
        builder.add_memlet(init, assign, "_out", target, "void", {}, scalar, debug_info);
    }

    // Input channels and kernel positions add to one accumulator, so each iteration needs the
    // result of the one before it.
    current = &add_loop(builder, element_body, "ic", input_channels, false, debug_info, ic);
    for (std::size_t i = 0; i < rank; ++i) {
        symbolic::Symbol variable;
        current = &add_loop(builder, *current, "k" + std::to_string(i), kernel_shape_[i], false,
                            debug_info, variable);
        k[i] = variable;
    }

    // Index and extent lists grow in step, one entry per dimension, outermost first: X is batch,
    // input channel, positions; W is output channel, input channel, kernel; Y is batch, output
    // channel, positions.
    std::vector<symbolic::Expression> x_indices{n, ic}, x_extents{batch, input_channels};
    std::vector<symbolic::Expression> w_indices{oc, ic};
    std::vector<symbolic::Expression> w_extents{output_channels_, input_channels};
    std::vector<symbolic::Expression> y_indices{n, oc}, y_extents{batch, output_channels_};
    for (std::size_t i = 0; i < rank; ++i) {
        // No padding, so the position needs no guard: it stays below D by the output extent.
        x_indices.push_back(symbolic::add(symbolic::mul(od[i], stride(i)),
                                          symbolic::mul(k[i], dilation(i))));
        // For input 7, kernel 3, stride 2 and dilation 1, the last output position 2 with the last
        // kernel position 2 reads 2 * 2 + 2 * 1 = 6, the final element.
        x_extents.push_back(shape_[2 + i]);
        w_indices.push_back(k[i]);
        w_extents.push_back(kernel_shape_[i]);
        y_indices.push_back(od[i]);
        y_extents.push_back(out_extents[i]);
    }
    const Function& function = builder.subject();
    const auto x_offset = expansion::row_major_offset(function, x_indices, x_extents);
    // With W extents {4, 3, 3}, output channel 1, input channel 2 and kernel position 0 lie at (1
    // * 3 + 2) * 3 + 0 = 15.
    const auto w_offset = expansion::row_major_offset(function, w_indices, w_extents);
    const auto y_offset = expansion::row_major_offset(function, y_indices, y_extents);
    {
        scf::Block& update = builder.add_block(*current, {}, debug_info);
        auto& x_read = builder.add_access(update, x_node.data(), x_node.debug_info());
        auto& w_read = builder.add_access(update, w_node.data(), w_node.debug_info());
        // The accumulator gets two access nodes, one read and one written, so the data flow runs
        // one way and forms no cycle.
        auto& before = builder.add_access(update, accumulator, debug_info);
        auto& after = builder.add_access(update, accumulator, debug_info);
        // Computes _in1 * _in2 + _in3, that is X times W plus the sum so far. It is a
        // floating-point operation, as is the addition of the bias below.
        auto& fma =
            builder.add_tasklet(update, df::fp_fma, "_out", {"_in1", "_in2", "_in3"}, debug_info);
        builder.add_memlet(update, x_read, "void", fma, "_in1",
                           expansion::operand_subset(x->base_type(), {x_offset}),
                           x->base_type(), x->debug_info());
        builder.add_memlet(update, w_read, "void", fma, "_in2",
                           expansion::operand_subset(w->base_type(), {w_offset}),
                           w->base_type(), w->debug_info());
        builder.add_memlet(update, before, "void", fma, "_in3", {}, scalar, debug_info);
        builder.add_memlet(update, fma, "_out", after, "void", {}, scalar, debug_info);
    }
    {
        // Added to the element body after the summing loops, so it runs once per output element
        // when the sum is complete.
        scf::Block& store = builder.add_block(element_body, {}, debug_info);
        auto& value = builder.add_access(store, accumulator, debug_info);
        auto& y_write = builder.add_access(store, y_node.data(), y_node.debug_info());
        df::Tasklet* result = nullptr;
        // Without a bias the sum is copied unchanged; with one, the copy is replaced by an
        // addition, so Y is written once in either case.
        if (b == nullptr) {
            result = &builder.add_tasklet(store, df::assign, "_out", {"_in"}, debug_info);
            builder.add_memlet(store, value, "void", *result, "_in", {}, scalar, debug_info);
        } else {
            auto& bias = builder.add_access(store, b_node->data(), b_node->debug_info());
            result = &builder.add_tasklet(store, df::fp_add, "_out", {"_in1", "_in2"}, debug_info);
            builder.add_memlet(store, value, "void", *result, "_in1", {}, scalar, debug_info);
            // The bias is indexed by output channel alone: one value is shared by the whole batch
            // and by all positions of that channel.
            builder.add_memlet(store, bias, "void", *result, "_in2",
                               expansion::operand_subset(b->base_type(), {oc}), b->base_type(),
                               b->debug_info());
        }
        builder.add_memlet(store, *result, "_out", y_write, "void",
                           expansion::operand_subset(y.base_type(), {y_offset}),
                           y.base_type(), y.debug_info());
    }

    // This node goes with the block.
    expansion::remove_replaced_block(builder, block);
    // The node has gone with its block, so nothing after this point may use its members.
    return true;
}

} // namespace velk::math::tensor
