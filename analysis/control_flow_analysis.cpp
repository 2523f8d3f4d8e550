#include "analysis/control_flow_analysis.h"

#include <vector>

#include "ir/exceptions.h"
#include "ir/graph/dominators.h"
#include "ir/graph/graph.h"
#include "ir/structured_control_flow/block.h"
#include "ir/structured_control_flow/break.h"
#include "ir/structured_control_flow/continue.h"
#include "ir/structured_control_flow/if_else.h"
#include "ir/structured_control_flow/return.h"
#include "ir/structured_control_flow/sequence.h"
#include "ir/structured_control_flow/structured_loop.h"
#include "ir/structured_control_flow/while.h"
#include "ir/structured_velk.h"

namespace velk::analysis {

namespace scf = structured_control_flow;
using graph::Vertex;

struct ControlFlowAnalysis::Graph {
    graph::Graph graph;
    // Null for a join vertex.
    std::unordered_map<Vertex, scf::ControlFlowNode*> vertex_map;
    // The Return vertices in creation order, then the root's fall-through vertex.
    std::vector<Vertex> exits;

    Vertex add(scf::ControlFlowNode* node) {
        Vertex vertex = boost::add_vertex(graph);
        vertex_map.emplace(vertex, node);
        return vertex;
    }
    void edge(Vertex from, Vertex to) { boost::add_edge(from, to, graph); }
};

namespace {

// Carries a tree over vertices into a tree over nodes. A join stands for no node, so a node
// whose parent is a join takes the join's nearest parent that is a node; the virtual exit and
// a missing parent give no entry.
ControlFlowAnalysis::DominatorTree nodes_tree(
    const graph::Graph& graph, const std::unordered_map<Vertex, scf::ControlFlowNode*>& nodes,
    const graph::VertexMap& tree) {
    ControlFlowAnalysis::DominatorTree result;
    for (auto [it, end] = boost::vertices(graph); it != end; ++it) {
        auto own = nodes.find(*it);
        if (own == nodes.end() || !own->second) continue;
        auto parent = tree.find(*it);
        Vertex up = parent == tree.end() ? nullptr : parent->second;
        while (up) {
            auto node = nodes.find(up);
            if (node == nodes.end()) break;  // the virtual exit
            if (node->second) {
                result.emplace(own->second, node->second);
                break;
            }
            auto next = tree.find(up);
            up = next == tree.end() ? nullptr : next->second;
        }
    }
    return result;
}

// Dominance over a node tree: walks up from b.
bool walk_up(const ControlFlowAnalysis::DominatorTree& tree, const scf::ControlFlowNode& a,
             const scf::ControlFlowNode& b) {
    auto it = tree.find(&b);
    while (it != tree.end()) {
        if (it->second == &a) return true;
        it = tree.find(it->second);
    }
    return false;
}

}  // namespace

ControlFlowAnalysis::ControlFlowAnalysis(StructuredVELK& function)
    : Analysis(function), graph_(std::make_unique<Graph>()) {}

ControlFlowAnalysis::~ControlFlowAnalysis() = default;

std::pair<void*, void*> ControlFlowAnalysis::traverse(scf::ControlFlowNode& node) {
    Graph& g = *graph_;
    if (auto* block = dynamic_cast<scf::Block*>(&node)) {
        Vertex v = g.add(block);
        return {v, v};
    }
    if (auto* ret = dynamic_cast<scf::Return*>(&node)) {
        Vertex v = g.add(ret);
        g.exits.push_back(v);
        return {v, nullptr};
    }
    if (dynamic_cast<scf::Continue*>(&node) || dynamic_cast<scf::Break*>(&node)) {
        Vertex v = g.add(&node);
        // Outside every loop there is nowhere to jump: control goes on with what follows.
        if (!current_loop_) return {v, v};
        g.edge(v, current_loop_);
        return {v, nullptr};
    }
    if (auto* if_else = dynamic_cast<scf::IfElse*>(&node)) {
        Vertex v = g.add(if_else);
        Vertex join = nullptr;
        auto join_vertex = [&]() {
            if (!join) join = g.add(nullptr);
            return join;
        };
        bool direct = false;  // an edge v -> join exists
        for (std::size_t i = 0; i < if_else->size(); ++i) {
            auto [entry, exit] = traverse(if_else->at(i).first);
            if (entry) {
                g.edge(v, entry);
                if (exit) g.edge(exit, join_vertex());
            } else if (!direct) {
                // An empty case runs nothing and goes straight on.
                g.edge(v, join_vertex());
                direct = true;
            }
        }
        if (!if_else->is_complete() && !direct) g.edge(v, join_vertex());
        return {v, join};
    }
    if (dynamic_cast<scf::While*>(&node) || dynamic_cast<scf::StructuredLoop*>(&node)) {
        scf::Sequence& body = dynamic_cast<scf::While*>(&node)
                                  ? dynamic_cast<scf::While&>(node).root()
                                  : dynamic_cast<scf::StructuredLoop&>(node).root();
        Vertex v = g.add(&node);
        void* outer = current_loop_;
        current_loop_ = v;
        auto [entry, exit] = traverse(body);
        if (entry) g.edge(v, entry);
        if (exit) g.edge(exit, v);
        current_loop_ = outer;
        return {v, v};
    }
    if (auto* sequence = dynamic_cast<scf::Sequence*>(&node)) {
        Vertex first = nullptr;
        Vertex previous = nullptr;
        for (std::size_t i = 0; i < sequence->size(); ++i) {
            auto [entry, exit] = traverse(sequence->at(i).first);
            // An empty child runs nothing: the walk goes on past it.
            if (!entry) continue;
            if (!first) first = entry;
            if (previous) g.edge(previous, entry);
            previous = exit;
            // After a return, break or continue nothing more of this sequence runs.
            if (!exit) break;
        }
        return {first, previous};
    }
    throw InvalidVELKException(
        "Unknown control flow node type encountered during control flow analysis.");
}

void ControlFlowAnalysis::run(AnalysisManager&) {
    graph_ = std::make_unique<Graph>();
    current_loop_ = nullptr;
    dom_tree_.clear();
    pdom_tree_.clear();

    auto [entry, exit] = traverse(function_.root());
    if (!entry) return;
    Graph& g = *graph_;
    if (exit) g.exits.push_back(exit);

    dom_tree_ = nodes_tree(g.graph, g.vertex_map, graph::dominator_tree(g.graph, entry));

    // Post-dominance towards one virtual exit fed by every exit: the only vertex without
    // out-edges, so it is the root.
    Vertex virtual_exit = boost::add_vertex(g.graph);
    for (Vertex vertex : g.exits) g.edge(vertex, virtual_exit);
    try {
        pdom_tree_ = nodes_tree(g.graph, g.vertex_map, graph::post_dominator_tree(g.graph));
    } catch (...) {
        boost::clear_vertex(virtual_exit, g.graph);
        boost::remove_vertex(virtual_exit, g.graph);
        throw;
    }
    boost::clear_vertex(virtual_exit, g.graph);
    boost::remove_vertex(virtual_exit, g.graph);
}

ControlFlowAnalysis::NodeSet ControlFlowAnalysis::exits() const {
    NodeSet result;
    for (Vertex vertex : graph_->exits) result.insert(graph_->vertex_map.at(vertex));
    return result;
}

bool ControlFlowAnalysis::dominates(const scf::ControlFlowNode& a,
                                    const scf::ControlFlowNode& b) const {
    return walk_up(dom_tree_, a, b);
}

bool ControlFlowAnalysis::post_dominates(const scf::ControlFlowNode& a,
                                         const scf::ControlFlowNode& b) const {
    return walk_up(pdom_tree_, a, b);
}

}  // namespace velk::analysis
