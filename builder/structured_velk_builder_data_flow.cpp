/*
 * Edits the data flow inside blocks: it checks memlet types, removes and clears nodes, copies or
 * moves graphs between blocks and merges access nodes. The methods are const because they change
 * the blocks handed to them, not the builder object. The overloads that insert a block from a
 * graph work out a position and pass it to one shared helper, which places an empty block and then
 * fills it through the graph copy. Copying and moving draw fresh element ids inside a wrapper that
 * has to see the exception when a step fails, so each layer undoes its own edits and then
 * rethrows.
 */
#include <unordered_map>

#include "builder/structured_velk_builder.h"
#include "ir/exceptions.h"
#include "types/utils.h"

namespace velk {
namespace builder {

namespace scf = structured_control_flow;
namespace df = data_flow;

// ---- Memlets ----

const types::IType& StructuredVELKBuilder::computational_base_type(
    const df::AccessNode& access, bool access_is_source, const symbolic::Subset& subset) const {
    // A constant only has a type of its own where it is read; a written node names a
    // container.
    const auto* constant = dynamic_cast<const df::ConstantNode*>(&access);
    const types::IType& base_type = access_is_source && constant != nullptr
                                        ? constant->type()
                                        : function().type(access.data());
    // The subset is applied to the base type only for this check. For an array of doubles indexed
    // by [i] the element is a double, which passes, yet the array type is what gets returned. A
    // subset that still leaves a non-scalar is refused.
    const types::IType& element = types::infer_type(function(), base_type, subset);
    if (element.type_id() != types::TypeID::Scalar) {
        throw InvalidVELKException("Computational memlet must have a scalar type");
    }
    return base_type;
}

// ---- Removing and clearing ----

void StructuredVELKBuilder::remove_memlet(scf::Block& block, df::Memlet& memlet) const {
    block.dataflow().remove_memlet(memlet);
}

void StructuredVELKBuilder::remove_node(scf::Block& block, df::DataFlowNode& node) const {
    block.dataflow().remove_node(node);
}

void StructuredVELKBuilder::clear_node(scf::Block& block, df::AccessNode& access_node) const {
    block.dataflow().clear_node(access_node);
}

void StructuredVELKBuilder::clear_node(scf::Block& block, df::CodeNode& code_node) const {
    block.dataflow().clear_node(code_node);
}

// ---- Copying ----

void StructuredVELKBuilder::add_dataflow(const df::DataFlowGraph& graph, scf::Block& block) const {
    df::DataFlowGraph& target = block.dataflow();
    // Taken before anything is added, so that copying a graph into itself copies it once.
    std::vector<const df::DataFlowNode*> nodes;
    for (const df::DataFlowNode& node : graph.nodes()) nodes.push_back(&node);
    std::vector<const df::Memlet*> memlets;
    for (const df::Memlet& memlet : graph.edges()) memlets.push_back(&memlet);

    // Declared outside the try so that the handler can see what was already added.
    std::vector<df::DataFlowNode*> added_nodes;
    std::vector<df::Memlet*> added_memlets;
    giving_ids_back_on_failure([&] {
        try {
            // Maps each original node to its copy, so that memlets can be reattached by looking up
            // their old ends. Nodes must therefore be copied before any memlet.
            std::unordered_map<const df::DataFlowNode*, df::DataFlowNode*> copy_of;
            copy_of.reserve(nodes.size());
            // Reserving first means the push_back after add_node cannot fail for lack of memory.
            // Otherwise a node could be in the target without being listed for removal.
            added_nodes.reserve(nodes.size());
            for (const df::DataFlowNode* node : nodes) {
                df::DataFlowNode& copy = target.add_node([&](graph::Vertex vertex) {
                    std::uint64_t id = new_element_id();
                    return node->clone(id, vertex, target);
                });
                // Listed before the map insertion, which may allocate and throw; by then the
                // handler already knows about this node.
                added_nodes.push_back(&copy);
                copy_of.emplace(node, &copy);
            }
            added_memlets.reserve(memlets.size());
            for (const df::Memlet* memlet : memlets) {
                // Throws if an end of the memlet is not among the graph's own nodes, and the
                // handler below then undoes the copy. For A -> t -> B, three nodes and two memlets
                // are cloned, taking five new ids.
                df::DataFlowNode& src = *copy_of.at(&memlet->src());
                df::DataFlowNode& dst = *copy_of.at(&memlet->dst());
                added_memlets.push_back(
                    &target.add_memlet(src, dst, [&](const graph::Edge& edge) {
                        std::uint64_t id = new_element_id();
                        return memlet->clone(id, edge, target, src, dst);
                    }));
            }
        } catch (...) {
            // A half copy would be worse than none.
            for (df::Memlet* memlet : added_memlets) target.remove_memlet(*memlet);
            for (df::DataFlowNode* node : added_nodes) target.remove_node(*node);
            // Rethrown so that the id wrapper, and a caller that has just placed the block, can
            // undo their part too.
            throw;
        }
    });
}

void StructuredVELKBuilder::move_dataflow(
    scf::Block& from, scf::Block& to, std::vector<df::DataFlowNode*> nodes,
    std::vector<df::Memlet*> memlets,
    const std::function<bool(const df::DataFlowNode&)>& copied) const {
    giving_ids_back_on_failure([&] {
        // The graph does the move itself; the callback lets it draw ids from this builder's
        // counter when it needs new ones.
        from.dataflow().move_part(to.dataflow(), std::move(nodes), std::move(memlets), copied,
                                  [&] { return new_element_id(); });
    });
}

// A null assignments pointer means the caller gave none, which place is told apart from an empty
// set.
scf::Block& StructuredVELKBuilder::add_block_with_graph(scf::Sequence& parent,
                                                        std::size_t position,
                                                        const df::DataFlowGraph& graph,
                                                        const Assignments* assignments,
                                                        const DebugInfo& debug_info) const {
    return giving_ids_back_on_failure([&]() -> scf::Block& {
        auto node = std::make_unique<scf::Block>(new_element_id(), debug_info);
        scf::Block& block = place(parent, position, std::move(node), assignments, debug_info);
        try {
            add_dataflow(graph, block);
        } catch (...) {
            // The copy touches only the block's own graph, so position still names the new block.
            // A failure in place itself happens before the try and does not reach this removal.
            parent.remove_child(position);
            throw;
        }
        return block;
    });
}

scf::Block& StructuredVELKBuilder::add_block(scf::Sequence& parent, const df::DataFlowGraph& graph,
                                             const Assignments& assignments,
                                             const DebugInfo& debug_info) const {
    // The parent's size is the position one past its last child, so the block is appended.
    return add_block_with_graph(parent, parent.size(), graph, &assignments, debug_info);
}

scf::Block& StructuredVELKBuilder::add_block_before(scf::Sequence& parent,
                                                    scf::ControlFlowNode& child,
                                                    const df::DataFlowGraph& graph,
                                                    const Assignments& assignments,
                                                    const DebugInfo& debug_info) const {
    std::size_t position = insertion_position(parent, child, Placement::Before);
    return add_block_with_graph(parent, position, graph, &assignments, debug_info);
}

scf::Block& StructuredVELKBuilder::add_block_after(scf::Sequence& parent,
                                                   scf::ControlFlowNode& child,
                                                   const df::DataFlowGraph& graph,
                                                   const Assignments& assignments,
                                                   const DebugInfo& debug_info) const {
    std::size_t position = insertion_position(parent, child, Placement::After);
    return add_block_with_graph(parent, position, graph, &assignments, debug_info);
}

scf::Block& StructuredVELKBuilder::add_block_before(scf::Sequence& parent,
                                                    scf::ControlFlowNode& child,
                                                    const df::DataFlowGraph& graph,
                                                    const DebugInfo& debug_info) const {
    std::size_t position = insertion_position(parent, child, Placement::Before);
    return add_block_with_graph(parent, position, graph, nullptr, debug_info);
}

scf::Block& StructuredVELKBuilder::add_block_after(scf::Sequence& parent,
                                                   scf::ControlFlowNode& child,
                                                   const df::DataFlowGraph& graph,
                                                   const DebugInfo& debug_info) const {
    std::size_t position = insertion_position(parent, child, Placement::After);
    return add_block_with_graph(parent, position, graph, nullptr, debug_info);
}

// ---- Merging ----

void StructuredVELKBuilder::merge_siblings(df::AccessNode& access_node) const {
    df::DataFlowGraph& graph = access_node.get_parent();
    // The block is needed because add_memlet works on a block, not on a bare graph.
    auto* block = dynamic_cast<scf::Block*>(graph.get_parent());
    if (block == nullptr) {
        throw InvalidVELKException("Parent of user graph must be a block!");
    }
    // The readers are taken first: the memlets added below go to tasklets already listed, so
    // walking them again would find nothing more to merge.
    std::vector<df::Tasklet*> readers;
    for (df::Memlet& memlet : graph.out_edges(access_node)) {
        if (auto* tasklet = dynamic_cast<df::Tasklet*>(&memlet.dst())) readers.push_back(tasklet);
    }
    // A tasklet that reads the node through two connectors is listed twice. The second pass does
    // no harm: its inputs are collected afresh and already come from access_node.
    for (df::Tasklet* tasklet : readers) {
        std::vector<df::Memlet*> inputs;
        // Collected first because the loop below adds and removes input edges of this same
        // tasklet.
        for (df::Memlet& memlet : graph.in_edges(*tasklet)) inputs.push_back(&memlet);
        for (df::Memlet* memlet : inputs) {
            auto* sibling = dynamic_cast<df::AccessNode*>(&memlet->src());
            // Inputs already coming from access_node stay as they are, and constants are never
            // merged, even if their data matches.
            if (sibling == nullptr || sibling == &access_node ||
                dynamic_cast<df::ConstantNode*>(sibling) != nullptr ||
                sibling->data() != access_node.data()) {
                continue;
            }
            // Connectors, subset and base type are kept, so the tasklet reads the same elements as
            // before. If it reads A[i] from access_node and A[j] from a sibling, both reads then
            // start at access_node.
            add_memlet(*block, access_node, memlet->src_conn(), *tasklet, memlet->dst_conn(),
                       memlet->subset(), memlet->base_type(), memlet->debug_info());
            // Removed only after the replacement exists, since the new memlet is built from this
            // one's fields.
            graph.remove_memlet(*memlet);
            access_node.set_debug_info(
                DebugInfo::merge(access_node.debug_info(), sibling->debug_info()));
        }
    }
}

} // namespace builder
} // namespace velk
