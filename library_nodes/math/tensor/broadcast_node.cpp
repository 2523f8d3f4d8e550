/*
 * Implements a node that repeats an input array along its size-1 dimensions to fill a larger
 * output, and lowers it to plain loops. The two shapes held by the node drive everything:
 * check_shapes proves that they pair up, and expand turns them into one loop per output dimension
 * and two flat row-major offsets. Both validate and expand run check_shapes, because the index
 * arithmetic relies on it. Expansion first isolates the node in its block, then builds the loops
 * in front of that block, and removes the block last.
 */
#include "library_nodes/math/tensor/broadcast_node.h"

#include <string>

#include "builder/structured_velk_builder.h"
#include "ir/exceptions.h"
#include "ir/structured_control_flow/schedule_type.h"
#include "library_nodes/math/tensor/element_wise_expansion.h"
#include "library_nodes/math/tensor/node_isolation.h"
#include "library_nodes/math/wide_sizes.h"
#include "types/scalar.h"

namespace velk::math::tensor {

namespace df = data_flow;
namespace scf = structured_control_flow;

namespace {

// The comparison is with the integer 1, so a symbolic extent N is treated as a full dimension even
// if N is 1 when the program runs.
bool is_one(const symbolic::Expression &extent) { return symbolic::eq(extent, symbolic::one()); }

} // namespace

BroadcastNode::BroadcastNode(std::uint64_t element_id, const DebugInfo &debug_info,
                             graph::Vertex vertex, df::DataFlowGraph &parent,
                             const std::vector<symbolic::Expression> &input_shape,
                             const std::vector<symbolic::Expression> &output_shape)
    : TensorNode(element_id, debug_info, vertex, parent, LibraryNodeType_Broadcast, {"Y"}, {"X"},
                 df::ImplementationType_NONE),
      input_shape_(input_shape), output_shape_(output_shape) {}

// Keeps the rule that expand depends on: an input dimension that is not 1 has an output dimension
// at the same position with the same extent. Input {3, 1} with output {3, 4} passes; input {4}
// with output {3, 4} fails at dimension 0.
void BroadcastNode::check_shapes() const {
    if (output_shape_.empty()) {
        throw InvalidVELKException("BroadcastNode: The output shape must not be empty");
    }
    for (std::size_t d = 0; d < input_shape_.size(); ++d) {
        const symbolic::Expression &extent = input_shape_[d];
        if (is_one(extent))
            continue;
        // Must come before the comparison below, which reads output_shape_[d]. Trailing input
        // dimensions of size 1 have already been skipped, so input {4, 1} with output {4} is
        // accepted.
        if (d >= output_shape_.size()) {
            throw InvalidVELKException("BroadcastNode: Input dimension " + std::to_string(d) +
                                       " of size " + extent->__str__() +
                                       " has no output dimension and must be 1");
        }
        // Extents are compared as expressions: N matches N, but two different symbols are refused
        // even if they would hold equal values at run time.
        if (!symbolic::eq(extent, output_shape_[d])) {
            throw InvalidVELKException("BroadcastNode: Input dimension " + std::to_string(d) +
                                       " of size " + extent->__str__() +
                                       " must be 1 or equal to output dimension " +
                                       output_shape_[d]->__str__());
        }
    }
}

void BroadcastNode::validate(const Function &function) const {
    TensorNode::validate(function);
    check_shapes();
}

// Both shapes take the substitution, otherwise an extent that is paired by equality would stop
// matching its partner.
void BroadcastNode::replace(symbolic::Expression old, symbolic::Expression new_) {
    for (symbolic::Expression &extent : input_shape_)
        extent = symbolic::subs(extent, old, new_);
    for (symbolic::Expression &extent : output_shape_)
        extent = symbolic::subs(extent, old, new_);
}

std::unique_ptr<df::DataFlowNode> BroadcastNode::clone(std::uint64_t element_id,
                                                       graph::Vertex vertex,
                                                       df::DataFlowGraph &parent) const {
    return std::make_unique<BroadcastNode>(element_id, debug_info(), vertex, parent, input_shape_,
                                           output_shape_);
}

// A connector other than "X" is answered with the output shape.
Accessed BroadcastNode::accessed(const std::string& connector) const {
    const std::vector<symbolic::Expression>& shape =
        connector == "X" ? input_shape_ : output_shape_;
    return {expansion::element_count(shape), shape};
}

// Input extents come first, then output extents; an extent present in both shapes is listed twice.
std::vector<symbolic::Expression> BroadcastNode::integer_parameters() const {
    std::vector<symbolic::Expression> result = input_shape_;
    result.insert(result.end(), output_shape_.begin(), output_shape_.end());
    return result;
}

bool BroadcastNode::expand(builder::StructuredVELKBuilder &builder, analysis::AnalysisManager &) {
    df::DataFlowGraph &graph = get_parent();
    // Expansion reads exactly one input and one output edge, so other counts are declined before
    // anything is touched.
    if (graph.in_degree(*this) != 1 || graph.out_degree(*this) != 1)
        return false;
    // Runs before isolation, so that a shape error is thrown while the program is still unchanged.
    check_shapes();
    if (!expansion::isolate_node(builder, *this))
        return false;
    df::DataFlowGraph &isolated = get_parent(); // the node may have moved to a new block

    // Isolation keeps this node, its memlets and its access nodes.
    auto &block = static_cast<scf::Block &>(*isolated.get_parent());
    const df::Memlet &input = *isolated.in_edges(*this).begin();
    const df::Memlet &output = *isolated.out_edges(*this).begin();
    const std::string source = static_cast<const df::AccessNode &>(input.src()).data();
    const std::string destination = static_cast<const df::AccessNode &>(output.dst()).data();

    scf::Sequence &parent = builder.parent(block);
    const auto position = static_cast<std::size_t>(parent.index(block));
    // Copied before the new sequence is inserted, because insertion shifts the block's index. The
    // new sequence carries these assignments on, since the block's own transition disappears with
    // it.
    const scf::Assignments assignments = parent.at(position).second.assignments();
    scf::Sequence *current =
        &builder.add_sequence_before(parent, block, assignments, block.debug_info());
    std::vector<symbolic::Symbol> variables;
    for (std::size_t d = 0; d < output_shape_.size(); ++d) {
        const std::string name = builder.find_new_name("_i" + std::to_string(d));
        builder.add_container(name, types::Scalar(types::PrimitiveType::Int64));
        const symbolic::Symbol variable = symbolic::symbol(name);
        scf::Map &map =
            builder.add_map(*current, variable, symbolic::Lt(variable, output_shape_[d]),
                            symbolic::zero(), symbolic::add(variable, symbolic::one()),
                            scf::ScheduleType_Sequential::create(), {}, debug_info());
        // The next loop goes inside this one, so dimension 0 ends up outermost and the last
        // dimension innermost.
        current = &map.root();
        variables.push_back(variable);
    }

    // Size-1 input dimensions are read at index 0; the others follow their output dimension.
    symbolic::Expression input_index = symbolic::zero();
    for (std::size_t d = 0; d < input_shape_.size(); ++d) {
        if (is_one(input_shape_[d]))
            continue;
        // Horner form of the row-major offset. Skipping a size-1 dimension is exact, as it would
        // multiply by 1 and add 0: input {2, 1, 3} gives _i0 * 3 + _i2.
        input_index = symbolic::add(symbolic::mul(input_index, input_shape_[d]), variables[d]);
    }
    symbolic::Expression output_index = symbolic::zero();
    for (std::size_t d = 0; d < output_shape_.size(); ++d) {
        // For output {3, 4} at _i0 = 2 and _i1 = 3 this gives (0 * 3 + 2) * 4 + 3 = 11, the last
        // of 12 elements.
        output_index = symbolic::add(symbolic::mul(output_index, output_shape_[d]), variables[d]);
    }
    input_index = widened(builder.subject(), input_index);
    output_index = widened(builder.subject(), output_index);

    const types::IType &input_type = input.base_type();
    const types::IType &output_type = output.base_type();
    scf::Block &body = builder.add_block(*current, {}, debug_info());
    df::AccessNode &from = expansion::add_operand(builder, body, source, input_type);
    df::AccessNode &to = builder.add_access(body, destination);
    auto &assign = builder.add_tasklet(body, df::assign, "_out", {"_in"}, debug_info());
    builder.add_computational_memlet(body, from, assign, "_in",
                                     expansion::operand_subset(input_type, {input_index}),
                                     input_type, debug_info());
    builder.add_computational_memlet(body, assign, "_out", to,
                                     expansion::operand_subset(output_type, {output_index}),
                                     output_type, debug_info());
    // This node goes with the block.
    expansion::remove_replaced_block(builder, block);
    return true;
}

} // namespace velk::math::tensor
