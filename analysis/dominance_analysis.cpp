#include "analysis/dominance_analysis.h"

#include <cstddef>
#include <limits>
#include <memory>
#include <stdexcept>
#include <utility>

#include "analysis/analysis_manager.h"
#include "analysis/users.h"
#include "ir/graph/dominators.h"
#include "ir/graph/graph.h"
#include "ir/graph/vertex_table.h"

namespace velk::analysis {

namespace {

constexpr std::uint32_t none = std::numeric_limits<std::uint32_t>::max();

// The immediate dominator of every user by index (none for the root and the users the tree does
// not reach), from a tree over the vertices that stand for the users.
std::vector<std::uint32_t> parents_of(const graph::VertexMap& tree,
                                      const std::vector<graph::Vertex>& vertices,
                                      graph::VertexTable<graph::Vertex, std::uint32_t>& index) {
    std::vector<std::uint32_t> parents(vertices.size(), none);
    for (std::size_t i = 0; i < vertices.size(); ++i) {
        graph::Vertex parent = tree.at(vertices[i]);
        if (parent) parents[i] = index[parent];
    }
    return parents;
}

// Depth-first in and out times of every user in the tree of the given parents under root; 0
// for users outside it. Iterative: a straight-line function makes the tree as deep as the
// function is long.
void number_tree(const std::vector<std::uint32_t>& parents, std::uint32_t root,
                 std::vector<std::pair<std::uint32_t, std::uint32_t>>& times) {
    const std::size_t n = parents.size();
    std::vector<std::uint32_t> first_child(n + 1, 0);
    for (std::uint32_t p : parents) {
        if (p != none) ++first_child[p + 1];
    }
    for (std::size_t i = 0; i < n; ++i) first_child[i + 1] += first_child[i];
    std::vector<std::uint32_t> children(first_child[n]);
    std::vector<std::uint32_t> fill(first_child.begin(), first_child.end() - 1);
    for (std::size_t i = 0; i < n; ++i) {
        if (parents[i] != none) children[fill[parents[i]]++] = static_cast<std::uint32_t>(i);
    }

    times.assign(n, {0, 0});
    std::uint32_t clock = 0;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> stack;  // user, next child slot
    times[root].first = ++clock;
    stack.emplace_back(root, first_child[root]);
    while (!stack.empty()) {
        auto& [user, next] = stack.back();
        if (next < first_child[user + 1]) {
            std::uint32_t child = children[next++];
            times[child].first = ++clock;
            stack.emplace_back(child, first_child[child]);
        } else {
            times[user].second = ++clock;
            stack.pop_back();
        }
    }
}

}  // namespace

DominanceAnalysis::DominanceAnalysis(StructuredVELK& function) : Analysis(function) {}

DominanceAnalysis::~DominanceAnalysis() = default;

void DominanceAnalysis::run(AnalysisManager& analysis_manager) {
    times_.clear();
    users_ = &analysis_manager.get<Users>();
    if (!users_->source()) return;

    // The def-use graph as a graph of the graph utilities, vertices in user order.
    const auto& users = users_->all_users();
    const std::size_t n = users.size();
    graph::Graph graph;
    std::vector<graph::Vertex> vertices(n);
    graph::VertexTable<graph::Vertex, std::uint32_t> index(n);
    for (std::size_t i = 0; i < n; ++i) {
        vertices[i] = boost::add_vertex(graph);
        index[vertices[i]] = static_cast<std::uint32_t>(i);
    }
    for (std::size_t i = 0; i < n; ++i) {
        for (const User* next : users_->successors(*users[i])) {
            boost::add_edge(vertices[i], vertices[next->index()], graph);
        }
    }

    const auto source = static_cast<std::uint32_t>(users_->source()->index());
    const auto sink = static_cast<std::uint32_t>(users_->sink()->index());
    std::vector<std::pair<std::uint32_t, std::uint32_t>> dom, pdom;
    number_tree(parents_of(graph::dominator_tree(graph, vertices[source]), vertices, index),
                source, dom);
    // The def-use graph has exactly one sink, which is the root.
    number_tree(parents_of(graph::post_dominator_tree(graph), vertices, index), sink, pdom);

    times_.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        times_[i] = {dom[i].first, dom[i].second, pdom[i].first, pdom[i].second};
    }
}

bool DominanceAnalysis::known(const User& user) const {
    const std::size_t i = user.index();
    return users_ && i < times_.size() && users_->all_users()[i].get() == &user;
}

const DominanceAnalysis::TreeTimes& DominanceAnalysis::times_of(const User& user) const {
    if (!known(user)) throw std::out_of_range("unordered_map::at");
    return times_[user.index()];
}

bool DominanceAnalysis::dominates(User& a, User& b) const {
    const TreeTimes& tb = times_of(b);
    if (!known(a)) return false;
    const TreeTimes& ta = times_[a.index()];
    return ta.dom_in != 0 && tb.dom_in != 0 && ta.dom_in < tb.dom_in && tb.dom_out < ta.dom_out;
}

bool DominanceAnalysis::post_dominates(User& a, User& b) const {
    const TreeTimes& tb = times_of(b);
    if (!known(a)) return false;
    const TreeTimes& ta = times_[a.index()];
    return ta.pdom_in != 0 && tb.pdom_in != 0 && ta.pdom_in < tb.pdom_in &&
           tb.pdom_out < ta.pdom_out;
}

}  // namespace velk::analysis
