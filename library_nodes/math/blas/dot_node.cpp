/*
 * Describes the dot product of two strided vectors as a BLAS node and can rewrite it as a plain
 * loop. The length and both increments are symbolic, so substitution, cloning and the parameter
 * list must carry the three together. validate checks element types and operand kinds. expand
 * tests the surrounding graph first and returns false while nothing has changed; past those tests
 * it builds a new sequence in front of the old block and then removes that block.
 */
#include "library_nodes/math/blas/dot_node.h"

#include <optional>

#include "builder/structured_velk_builder.h"
#include "ir/data_flow/constant_node.h"
#include "library_nodes/math/blas/blas_expansion.h"
#include "library_nodes/math/wide_sizes.h"

namespace velk::math::blas {

namespace df = data_flow;
namespace scf = structured_control_flow;

namespace {

// A non-negative integer, or a symbol whose declared range starts at a non-negative integer.
bool provably_non_negative(const symbolic::Expression& e, const Function& function) {
    if (symcore::is_a<symcore::Integer>(*e)) {
        return !symcore::down_cast<symcore::Integer>(*e).is_negative();
    }
    // A compound expression such as n + 1 is not analysed and counts as unproven, which merely
    // keeps the node from being expanded.
    if (!symcore::is_a<symcore::Symbol>(*e)) return false;
    auto it = function.assumptions().find(symcore::rcp_static_cast<const symcore::Symbol>(e));
    if (it == function.assumptions().end()) return false;
    const symbolic::Expression bound = it->second.lower_bound();
    // A symbolic lower bound proves nothing here, since its sign is unknown.
    return symcore::is_a<symcore::Integer>(*bound) &&
           !symcore::down_cast<symcore::Integer>(*bound).is_negative();
}

} // namespace

DotNode::DotNode(std::uint64_t element_id, const DebugInfo& debug_info, graph::Vertex vertex,
                 df::DataFlowGraph& parent, const df::ImplementationType& implementation_type,
                 BLAS_Precision precision, const symbolic::Expression& n,
                 const symbolic::Expression& incx, const symbolic::Expression& incy)
    : BLASNode(element_id, debug_info, vertex, parent, LibraryNodeType_DOT, {"__out"},
               {"__x", "__y"}, implementation_type, precision),
      n_(n), incx_(incx), incy_(incy) {}

void DotNode::validate(const Function& function) const {
    BLASNode::validate(function);
    check_precision({"__x", "__y", "__out"});
    check_operand_kinds(function, {"__x", "__y"}, {"__out"});
}

void DotNode::replace(symbolic::Expression old, symbolic::Expression new_) {
    n_ = symbolic::subs(n_, old, new_);
    incx_ = symbolic::subs(incx_, old, new_);
    incy_ = symbolic::subs(incy_, old, new_);
}

std::unique_ptr<df::DataFlowNode> DotNode::clone(std::uint64_t element_id, graph::Vertex vertex,
                                                 df::DataFlowGraph& parent) const {
    return std::make_unique<DotNode>(element_id, debug_info(), vertex, parent,
                                     implementation_type(), precision(), n_, incx_, incy_);
}

std::vector<symbolic::Expression> DotNode::integer_parameters() const {
    return {n_, incx_, incy_};
}

symbolic::Expression DotNode::flop() const {
    // n multiplications and n - 1 additions: for n = 4 that is 4 + 3 = 7.
    return symbolic::add(n_, symbolic::sub(n_, symbolic::one()));
}

bool DotNode::expand(builder::StructuredVELKBuilder& builder, analysis::AnalysisManager&) {
    scf::Block* block = expansion::owning_block(*this);
    if (block == nullptr) return false;
    df::DataFlowGraph& graph = get_parent();
    const Function& function = builder.subject();

    // Every memlet of the node and of its operands must be one of the three, so that
    // dropping the block drops nothing else.
    if (graph.in_degree(*this) != 2 || graph.out_degree(*this) != 1) return false;
    df::Memlet* x = nullptr;
    df::Memlet* y = nullptr;
    for (df::Memlet& memlet : graph.in_edges(*this)) {
        if (memlet.dst_conn() == "__x") x = &memlet;
        if (memlet.dst_conn() == "__y") y = &memlet;
    }
    // The degree test above guarantees that this one edge exists.
    df::Memlet& out = *graph.out_edges(*this).begin();
    if (x == nullptr || y == nullptr || out.src_conn() != "__out") return false;

    df::AccessNode* X = expansion::source_container(*x);
    df::AccessNode* Y = expansion::source_container(*y);
    auto* O = dynamic_cast<df::AccessNode*>(&out.dst());
    if (X == nullptr || Y == nullptr || O == nullptr ||
        dynamic_cast<df::ConstantNode*>(O) != nullptr) {
        return false;
    }
    // X and Y are fed by nothing and O only by the node, so no other memlet reaches them.
    if (graph.in_degree(*O) != 1 || graph.out_degree(*O) != 0) return false;
    if (!expansion::graph_holds_only(graph, *this, {X, Y, O})) return false;

    // The loop below indexes x and y from element 0 and writes the result container whole, so an
    // offset held in a memlet would be lost.
    if (!x->subset().empty() || !y->subset().empty() || !out.subset().empty()) return false;
    // BLAS walks a vector with a negative increment from its far end: for n = 3 and incx = -1 it
    // reads elements 2, 1, 0, whereas i * incx would give 0, -1, -2. An increment of zero is
    // accepted and reads element 0 each time.
    if (!provably_non_negative(incx_, function) || !provably_non_negative(incy_, function)) {
        return false;
    }
    // The vectors are probed at element 0 to find what they hold; the output is tested with an
    // empty subset because it must itself be a scalar.
    const symbolic::Subset element{symbolic::zero()};
    if (!expansion::floating_element(function, x->base_type(), element) ||
        !expansion::floating_element(function, y->base_type(), element) ||
        !expansion::floating_element(function, out.base_type(), {})) {
        return false;
    }

    // Nothing below can fail on this graph.
    scf::Sequence& scope = builder.parent(*block);
    // Taken before the insertion below, which shifts the old block by one.
    const std::size_t position = static_cast<std::size_t>(scope.index(*block));
    const DebugInfo block_info = block->debug_info();
    // The assignments made on leaving the old block are copied to the new sequence, since its
    // removal would otherwise drop them.
    const scf::Assignments assignments = scope.at(position).second.assignments();
    scf::Sequence& lowered = builder.add_sequence_before(scope, *block, assignments, block_info);

    // A signed counter: with an unsigned one a negative n would compare as a huge bound.
    const std::string counter = builder.find_new_name("_i");
    builder.add_container(counter, types::Scalar(types::PrimitiveType::Int64));
    const symbolic::Symbol i = symbolic::symbol(counter);

    // A reference into the old graph, good until the old block is removed.
    const types::IType& out_type = out.base_type();
    // The result is cleared outside the loop, so for n <= 0, where the body does not run, it is
    // 0.0.
    scf::Block& init = builder.add_block(lowered, {}, block_info);
    auto& zero = builder.add_constant(init, "0.0", out_type, block_info);
    auto& assign = builder.add_tasklet(init, df::assign, "_out", {"_in"}, block_info);
    auto& cleared = builder.add_access(init, O->data(), block_info);
    builder.add_computational_memlet(init, zero, assign, "_in", {}, out_type, block_info);
    builder.add_computational_memlet(init, assign, "_out", cleared, {}, out_type, block_info);

    scf::For& loop = builder.add_for(lowered, i, symbolic::Lt(i, n_), symbolic::zero(),
                                     symbolic::add(i, symbolic::one()), {}, block_info);
    scf::Block& body = builder.add_block(loop.root(), {}, DebugInfo());
    // The running sum is read and written through two access nodes; a single one would form a
    // cycle with the tasklet.
    auto& sum_in = builder.add_access(body, O->data());
    auto& sum_out = builder.add_access(body, O->data());
    // x * x reads one container through one access node, as a code node's inputs must.
    auto& x_access = builder.add_access(body, X->data());
    auto& y_access = X->data() == Y->data() ? x_access : builder.add_access(body, Y->data());
    // Computes _in1 * _in2 + _in3. With x = {1, 2, 3}, y = {4, 5, 6} and both increments 1, the
    // sum goes 0, 4, 14, 32.
    auto& fma = builder.add_tasklet(body, df::fp_fma, "__out", {"_in1", "_in2", "_in3"});
    // Offsets in 64 bits whatever the increments' type.
    builder.add_computational_memlet(body, x_access, fma, "_in1",
                                     {widened(function, symbolic::mul(i, incx_))},
                                     x->base_type(), x->debug_info());
    builder.add_computational_memlet(body, y_access, fma, "_in2",
                                     {widened(function, symbolic::mul(i, incy_))},
                                     y->base_type(), y->debug_info());
    builder.add_computational_memlet(body, sum_in, fma, "_in3", {}, out_type, out.debug_info());
    builder.add_computational_memlet(body, fma, "__out", sum_out, {}, out_type,
                                     out.debug_info());

    // The old block, with this node, now stands right after the new sequence.
    builder.remove_child(scope, position + 1);
    // The node has gone with its block, so its members and the memlets and access nodes found
    // above must not be used from here on.
    return true;
}

} // namespace velk::math::blas
