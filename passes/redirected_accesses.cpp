/*
 * Tidies dataflow graphs whose access nodes have been pointed at another container.
 * would_split_library_operand() tells beforehand whether a library node would end up with one
 * container spread over several access nodes that merging cannot join.
 * gather_redirected_accesses() does the merging afterwards: siblings first, then reads of library
 * nodes, and last the removal of access nodes left without edges.
 */
#include "passes/redirected_accesses.h"

#include <string>
#include <unordered_map>
#include <unordered_set>

#include "builder/structured_velk_builder.h"
#include "ir/data_flow/constant_node.h"
#include "ir/data_flow/library_node.h"

namespace velk {
namespace passes {

namespace scf = structured_control_flow;
namespace df = data_flow;

namespace {

// How many access nodes of each container the graph writes.
std::unordered_map<std::string, std::size_t> written_nodes(const df::DataFlowGraph& graph) {
    std::unordered_map<std::string, std::size_t> count;
    for (const df::AccessNode* node : graph.data_nodes()) {
        if (graph.in_degree(*node) > 0) ++count[node->data()];
    }
    return count;
}

// Moves to node, which nothing writes, the reads that each library node it feeds makes
// through other unwritten access nodes of its container.
void merge_library_reads(builder::StructuredVELKBuilder& builder, df::AccessNode& node) {
    df::DataFlowGraph& graph = node.get_parent();
    if (graph.in_degree(node) != 0) return;
    auto& block = dynamic_cast<scf::Block&>(*graph.get_parent());
    // Collected before any edge changes. A library node fed twice by node is listed twice, which
    // is harmless: by the second round its movable reads already come from node.
    std::vector<df::LibraryNode*> readers;
    for (df::Memlet& memlet : graph.out_edges(node)) {
        if (auto* library = dynamic_cast<df::LibraryNode*>(&memlet.dst())) {
            readers.push_back(library);
        }
    }
    for (df::LibraryNode* library : readers) {
        std::vector<df::Memlet*> inputs;
        for (df::Memlet& memlet : graph.in_edges(*library)) inputs.push_back(&memlet);
        for (df::Memlet* memlet : inputs) {
            auto* sibling = dynamic_cast<df::AccessNode*>(&memlet->src());
            // A written sibling is left alone, since it carries a value produced inside this graph
            // and not the one node reads. Constants are access nodes too, so they need their own
            // test.
            if (sibling == nullptr || sibling == &node ||
                dynamic_cast<df::ConstantNode*>(sibling) != nullptr ||
                sibling->data() != node.data() || graph.in_degree(*sibling) != 0) {
                continue;
            }
            // The new memlet is built from the old one's fields, so it must be added before the
            // old one is removed.
            builder.add_memlet(block, node, memlet->src_conn(), *library, memlet->dst_conn(),
                               memlet->subset(), memlet->base_type(), memlet->debug_info());
            graph.remove_memlet(*memlet);
            node.set_debug_info(DebugInfo::merge(node.debug_info(), sibling->debug_info()));
        }
    }
}

}  // namespace

// Judges node as if it accessed container; its present data() is not consulted.
bool would_split_library_operand(const df::AccessNode& node, const std::string& container) {
    const df::DataFlowGraph& graph = node.get_parent();
    const bool written = graph.in_degree(node) != 0;
    const auto is_other = [&](const df::DataFlowNode& far) {
        const auto* access = dynamic_cast<const df::AccessNode*>(&far);
        return access != nullptr && access != &node &&
               dynamic_cast<const df::ConstantNode*>(access) == nullptr &&
               access->data() == container;
    };
    for (const df::Memlet& memlet : graph.out_edges(node)) {
        const auto* library = dynamic_cast<const df::LibraryNode*>(&memlet.dst());
        if (library == nullptr) continue;
        for (const df::Memlet& input : graph.in_edges(*library)) {
            // Two unwritten reads do not count, because merge_library_reads() can join them. If
            // either node is written, they must stay apart and the answer is true.
            if (is_other(input.src()) && (written || graph.in_degree(input.src()) != 0)) {
                return true;
            }
        }
    }
    for (const df::Memlet& memlet : graph.in_edges(node)) {
        const auto* library = dynamic_cast<const df::LibraryNode*>(&memlet.src());
        if (library == nullptr) continue;
        for (const df::Memlet& output : graph.out_edges(*library)) {
            // On the output side nothing is merged, so a second written node of the container is
            // enough.
            if (is_other(output.dst())) return true;
        }
    }
    return false;
}

void gather_redirected_accesses(builder::StructuredVELKBuilder& builder,
                                const std::vector<df::AccessNode*>& nodes) {
    std::vector<df::DataFlowGraph*> graphs;
    std::unordered_map<const df::DataFlowGraph*, std::unordered_map<std::string, std::size_t>>
        written;
    for (df::AccessNode* node : nodes) {
        df::DataFlowGraph& graph = node->get_parent();
        auto [entry, first] = written.try_emplace(&graph);
        if (first) {
            entry->second = written_nodes(graph);
            graphs.push_back(&graph);
        }
        // Merging moves memlets only, so the counts taken before the first merge stay right.
        auto count = entry->second.find(node->data());
        // Written nodes of the container other than node. If two are written and node is one of
        // them, 2 - 1 leaves 1 and the siblings stay apart; if node is the only one, 1 - 1 allows
        // the merge. A written node is in the count itself, so the subtraction does not wrap.
        const std::size_t others = (count == entry->second.end() ? 0 : count->second) -
                                   (graph.in_degree(*node) > 0 ? 1 : 0);
        if (others == 0) builder.merge_siblings(*node);
        merge_library_reads(builder, *node);
    }
    // Removal waits until all nodes are handled, because merging may empty a node that comes later
    // in the list and is still to be dereferenced.
    for (df::DataFlowGraph* graph : graphs) {
        auto& block = dynamic_cast<scf::Block&>(*graph->get_parent());
        // Gathered first, so that the graph's node list is not changed while it is being walked.
        std::vector<df::AccessNode*> empty;
        for (df::AccessNode* node : graph->data_nodes()) {
            if (graph->in_degree(*node) == 0 && graph->out_degree(*node) == 0) {
                empty.push_back(node);
            }
        }
        for (df::AccessNode* node : empty) builder.remove_node(block, *node);
    }
}

}  // namespace passes
}  // namespace velk
