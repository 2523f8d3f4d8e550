#include "analysis/dominance_analysis.h"

#include <cstddef>
#include <stdexcept>
#include <utility>
#include <vector>

#include "analysis/analysis_manager.h"
#include "analysis/users.h"
#include "analysis/users_graph.h"
#include "ir/graph/dominators.h"

namespace velk::analysis {

namespace {

// Numbers the vertices of a tree given as immediate parents (null for the root and for vertices
// outside the tree) in depth-first order: in and out times, 0 for vertices outside the tree.
// Iterative, since a straight-line function makes the tree as deep as the function is long.
void number_tree(const UsersGraph& g, void* root, const graph::VertexMap& parent,
                 std::vector<std::pair<std::uint32_t, std::uint32_t>>& times) {
    const std::size_t n = g.users.size();
    std::vector<std::uint32_t> first_child(n + 1, 0);
    for (const auto& user : g.users) {
        void* p = parent.at(user->vertex());
        if (p) ++first_child[g.user(p).index() + 1];
    }
    for (std::size_t i = 0; i < n; ++i) first_child[i + 1] += first_child[i];
    std::vector<std::uint32_t> children(first_child[n]);
    std::vector<std::uint32_t> fill(first_child.begin(), first_child.end() - 1);
    for (const auto& user : g.users) {
        void* p = parent.at(user->vertex());
        if (p) children[fill[g.user(p).index()]++] = static_cast<std::uint32_t>(user->index());
    }

    times.assign(n, {0, 0});
    std::uint32_t clock = 0;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> stack;  // vertex, next child slot
    const auto start = static_cast<std::uint32_t>(g.user(root).index());
    times[start].first = ++clock;
    stack.emplace_back(start, first_child[start]);
    while (!stack.empty()) {
        auto& [v, next] = stack.back();
        if (next < first_child[v + 1]) {
            std::uint32_t child = children[next++];
            times[child].first = ++clock;
            stack.emplace_back(child, first_child[child]);
        } else {
            times[v].second = ++clock;
            stack.pop_back();
        }
    }
}

}  // namespace

DominanceAnalysis::DominanceAnalysis(StructuredVELK& function) : Analysis(function) {}

DominanceAnalysis::~DominanceAnalysis() = default;

void DominanceAnalysis::run(AnalysisManager& analysis_manager) {
    nodes_.clear();
    Users& users = analysis_manager.get<Users>();
    UsersGraph& g = users.graph();
    if (!users.source()) return;

    const graph::VertexMap dom = graph::dominator_tree(g.graph, users.source()->vertex());
    // The def-use graph has exactly one sink, which is the root.
    const graph::VertexMap pdom = graph::post_dominator_tree(g.graph);

    std::vector<std::pair<std::uint32_t, std::uint32_t>> dom_times, pdom_times;
    number_tree(g, users.source()->vertex(), dom, dom_times);
    number_tree(g, users.sink()->vertex(), pdom, pdom_times);

    nodes_.reserve(g.users.size());
    for (const auto& user : g.users) {
        void* vertex = user->vertex();
        const std::size_t i = user->index();
        nodes_.emplace(vertex, TreeNode{dom.at(vertex), pdom.at(vertex), dom_times[i].first,
                                        dom_times[i].second, pdom_times[i].first,
                                        pdom_times[i].second});
    }
}

namespace {

[[noreturn]] void missing() { throw std::out_of_range("unordered_map::at"); }

}  // namespace

bool DominanceAnalysis::dominates(User& a, User& b) const {
    auto bn = nodes_.find(b.vertex());
    if (bn == nodes_.end()) missing();
    if (!bn->second.idom || &a == &b) return false;
    auto an = nodes_.find(a.vertex());
    if (an == nodes_.end() || an->second.dom_in == 0) return false;
    return an->second.dom_in < bn->second.dom_in && bn->second.dom_out < an->second.dom_out;
}

bool DominanceAnalysis::post_dominates(User& a, User& b) const {
    auto bn = nodes_.find(b.vertex());
    if (bn == nodes_.end()) missing();
    if (!bn->second.ipdom || &a == &b) return false;
    auto an = nodes_.find(a.vertex());
    if (an == nodes_.end() || an->second.pdom_in == 0) return false;
    return an->second.pdom_in < bn->second.pdom_in && bn->second.pdom_out < an->second.pdom_out;
}

}  // namespace velk::analysis
