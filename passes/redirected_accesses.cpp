#include "passes/redirected_accesses.h"

#include <string>
#include <unordered_map>
#include <unordered_set>

#include "builder/structured_velk_builder.h"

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

}  // namespace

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
        const std::size_t others = (count == entry->second.end() ? 0 : count->second) -
                                   (graph.in_degree(*node) > 0 ? 1 : 0);
        if (others == 0) builder.merge_siblings(*node);
    }
    for (df::DataFlowGraph* graph : graphs) {
        auto& block = dynamic_cast<scf::Block&>(*graph->get_parent());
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
