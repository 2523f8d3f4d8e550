/*
 * Lowers a two-input element-wise node into a loop nest. expand checks the wiring, isolates the
 * node in its block, has a loop nest built just before that block, and passes the nest's body to
 * expand_operation, where the concrete kind adds its computation, usually through
 * add_element_block. The old block is removed last, because the operand names and types handed to
 * the kind are read from memlets inside it. The shape drives both the loops and the reported
 * accesses.
 */
#include "library_nodes/math/tensor/element_wise_binary_node.h"

#include "builder/structured_velk_builder.h"
#include "library_nodes/math/tensor/element_wise_expansion.h"
#include "library_nodes/math/tensor/node_isolation.h"

namespace velk::math::tensor {

namespace df = data_flow;
namespace scf = structured_control_flow;

ElementWiseBinaryNode::ElementWiseBinaryNode(std::uint64_t element_id, const DebugInfo& debug_info,
                                             graph::Vertex vertex, df::DataFlowGraph& parent,
                                             const df::LibraryNodeCode& code,
                                             const std::vector<symbolic::Expression>& shape)
    : TensorNode(element_id, debug_info, vertex, parent, code, {"C"}, {"A", "B"},
                 df::ImplementationType_NONE),
      shape_(shape) {}

// Later calls to accessed, integer_parameters and expand see the substitution, as they all read
// shape_: with N replaced by 4, {N, M} becomes {4, M}.
void ElementWiseBinaryNode::replace(symbolic::Expression old, symbolic::Expression new_) {
    for (symbolic::Expression& extent : shape_) extent = symbolic::subs(extent, old, new_);
}

// The connector is ignored because A, B and C share one shape: {2, 3} reports 6 elements for any
// of them.
Accessed ElementWiseBinaryNode::accessed(const std::string&) const {
    return {expansion::element_count(shape_), shape_};
}

std::vector<symbolic::Expression> ElementWiseBinaryNode::integer_parameters() const {
    return shape_;
}

bool ElementWiseBinaryNode::expand(builder::StructuredVELKBuilder& builder,
                                   analysis::AnalysisManager& analysis_manager) {
    df::DataFlowGraph& graph = get_parent();
    // The code below takes two input edges and one output edge without looking again, so the
    // counts have to be settled here, before anything is changed.
    if (graph.in_degree(*this) != 2 || graph.out_degree(*this) != 1) return false;
    if (!expansion::isolate_node(builder, *this)) return false;
    df::DataFlowGraph& isolated = get_parent(); // the node may have moved to a new block

    // Isolation keeps this node, its memlets and its access nodes.
    auto& block = static_cast<scf::Block&>(*isolated.get_parent());
    auto inputs = isolated.in_edges(*this).begin();
    const df::Memlet& first = *inputs;
    const df::Memlet& second = *++inputs;
    // Edge order says nothing about which operand is which, so the connector decides. If the first
    // edge enters "B", the second is taken as A.
    const df::Memlet& a = first.dst_conn() == "A" ? first : second;
    // Compares addresses, not contents: b is whichever of the two memlets a did not take.
    const df::Memlet& b = &a == &first ? second : first;
    const df::Memlet& c = *isolated.out_edges(*this).begin();
    const auto& a_source = static_cast<const df::AccessNode&>(a.src());
    const auto& b_source = static_cast<const df::AccessNode&>(b.src());
    const auto& destination = static_cast<const df::AccessNode&>(c.dst());

    expansion::ElementLoopNest nest = expansion::add_element_loop_nest(builder, block, shape_);
    // The names and types passed here are references into the old block, which therefore has to
    // outlive this call.
    const bool expanded = expand_operation(builder, analysis_manager, nest.body, a_source.data(),
                                           b_source.data(), destination.data(), a.base_type(),
                                           b.base_type(), c.base_type(), nest.element);
    if (!expanded) return false;
    // This node goes with the block.
    expansion::remove_replaced_block(builder, block);
    return true;
}

// Operands are wired one by one, so a scalar A can be combined with a buffer B: A gets an empty
// subset while B is indexed by the element.
void ElementWiseBinaryNode::add_element_block(
    builder::StructuredVELKBuilder& builder, scf::Sequence& body, const std::string& a_name,
    const std::string& b_name, const std::string& c_name, const types::IType& a_type,
    const types::IType& b_type, const types::IType& c_type, const symbolic::Subset& subset,
    const std::function<df::CodeNode&(scf::Block&)>& operation) const {
    scf::Block& block = builder.add_block(body);
    df::AccessNode& a = expansion::add_operand(builder, block, a_name, a_type);
    // The existence test keeps equal literals apart: for "2.0" and "2.0" two constants are made,
    // each with its own type. For a shared container, two memlets leave the single access node,
    // one per connector.
    const bool same_container = b_name == a_name && builder.subject().exists(a_name);
    df::AccessNode& b = same_container ? a : expansion::add_operand(builder, block, b_name, b_type);
    // C gets its own access node even when it names the same container as A or B; sharing one
    // would make the graph a cycle from the node through the code and back.
    df::AccessNode& c = builder.add_access(block, c_name);
    df::CodeNode& code = operation(block);
    builder.add_memlet(block, a, "void", code, "_in1", expansion::operand_subset(a_type, subset),
                       a_type);
    builder.add_memlet(block, b, "void", code, "_in2", expansion::operand_subset(b_type, subset),
                       b_type);
    builder.add_memlet(block, code, "_out", c, "void", expansion::operand_subset(c_type, subset),
                       c_type);
}

} // namespace velk::math::tensor
