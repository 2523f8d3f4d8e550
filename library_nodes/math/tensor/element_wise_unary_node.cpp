/*
 * Lowers an element-wise node with one main input X, one output Y and possibly further inputs that
 * a kind adds. expand validates the edges, isolates the node, builds the loop nest before its
 * block, lets the kind fill the innermost body through expand_operation, and removes the block at
 * the end. The node must stay wired until the kind has returned, since a kind may look up its
 * further inputs on the node itself. Simple kinds can build their body with add_element_block.
 */
#include "library_nodes/math/tensor/element_wise_unary_node.h"

#include <set>

#include "builder/structured_velk_builder.h"
#include "library_nodes/math/tensor/element_wise_expansion.h"
#include "library_nodes/math/tensor/node_isolation.h"

namespace velk::math::tensor {

namespace df = data_flow;
namespace scf = structured_control_flow;

// Declares just "X" as input; a kind with more operands appends their connectors in its own
// constructor, as HardSigmoidNode does.
ElementWiseUnaryNode::ElementWiseUnaryNode(std::uint64_t element_id, const DebugInfo& debug_info,
                                           graph::Vertex vertex, df::DataFlowGraph& parent,
                                           const df::LibraryNodeCode& code,
                                           const std::vector<symbolic::Expression>& shape)
    : TensorNode(element_id, debug_info, vertex, parent, code, {"Y"}, {"X"},
                 df::ImplementationType_NONE),
      shape_(shape) {}

// shape_ is the single source for the loops, the access counts and the parameters, so substituting
// here keeps them in agreement.
void ElementWiseUnaryNode::replace(symbolic::Expression old, symbolic::Expression new_) {
    for (symbolic::Expression& extent : shape_) extent = symbolic::subs(extent, old, new_);
}

// A connector such as "alpha" gets an empty Accessed, so that a scalar operand is not reported as
// having the tensor's shape.
Accessed ElementWiseUnaryNode::accessed(const std::string& connector) const {
    if (connector != "X" && connector != "Y") return {};
    return {expansion::element_count(shape_), shape_};
}

std::vector<symbolic::Expression> ElementWiseUnaryNode::integer_parameters() const {
    return shape_;
}

bool ElementWiseUnaryNode::expand(builder::StructuredVELKBuilder& builder,
                                  analysis::AnalysisManager& analysis_manager) {
    df::DataFlowGraph& graph = get_parent();
    if (graph.out_degree(*this) != 1) return false;
    // One memlet into each connected input, "X" among them; the kind reads the others
    // (operands such as "alpha") itself.
    std::set<std::string> connected;
    for (const df::Memlet& memlet : graph.in_edges(*this)) {
        // insert reports false for a name already seen, so two memlets into "alpha" decline the
        // expansion, while an unconnected "alpha" passes.
        if (!connected.insert(memlet.dst_conn()).second) return false;
    }
    // Guarantees that the search for x_memlet below finds an edge, which makes dereferencing it
    // valid.
    if (!connected.contains("X")) return false;
    if (!expansion::isolate_node(builder, *this)) return false;
    df::DataFlowGraph& isolated = get_parent(); // the node may have moved to a new block

    // Isolation keeps this node, its memlets and its access nodes.
    auto& block = static_cast<scf::Block&>(*isolated.get_parent());
    // X is searched by connector because further inputs may come before it in the edge order, and
    // after isolation because the edges may belong to a new graph.
    const df::Memlet* x_memlet = nullptr;
    for (const df::Memlet& memlet : isolated.in_edges(*this)) {
        if (memlet.dst_conn() == "X") x_memlet = &memlet;
    }
    const df::Memlet& input = *x_memlet;
    const df::Memlet& output = *isolated.out_edges(*this).begin();
    const auto& source = static_cast<const df::AccessNode&>(input.src());
    const auto& destination = static_cast<const df::AccessNode&>(output.dst());

    // The nest goes in front of block, which stays intact, so input, output and the access nodes
    // remain usable for the call below.
    expansion::ElementLoopNest nest = expansion::add_element_loop_nest(builder, block, shape_);
    const bool expanded =
        expand_operation(builder, analysis_manager, nest.body, source.data(), destination.data(),
                         input.base_type(), output.base_type(), nest.element);
    if (!expanded) return false;
    // This node goes with the block.
    expansion::remove_replaced_block(builder, block);
    return true;
}

// Fits kinds that need one code node with one input. A kind with several steps or further operands
// builds its block another way, for example with ElementChain.
void ElementWiseUnaryNode::add_element_block(
    builder::StructuredVELKBuilder& builder, scf::Sequence& body, const std::string& input_name,
    const std::string& output_name, const types::IType& input_type, const types::IType& output_type,
    const symbolic::Subset& subset, const std::string& input_connector,
    const std::function<df::CodeNode&(scf::Block&)>& operation) const {
    scf::Block& block = builder.add_block(body);
    df::AccessNode& input = expansion::add_operand(builder, block, input_name, input_type);
    // A separate node from input even when both name one container, so that the read comes before
    // the write in the graph.
    df::AccessNode& output = builder.add_access(block, output_name);
    // The code node has to exist before the memlets can attach to it; operation must add it to
    // this block with input_connector as an input and "_out" as its output.
    df::CodeNode& code = operation(block);
    // Each side gets its own subset: a scalar input is read whole while a buffer output is indexed
    // by the element.
    builder.add_memlet(block, input, "void", code, input_connector,
                       expansion::operand_subset(input_type, subset), input_type);
    builder.add_memlet(block, code, "_out", output, "void",
                       expansion::operand_subset(output_type, subset), output_type);
}

} // namespace velk::math::tensor
