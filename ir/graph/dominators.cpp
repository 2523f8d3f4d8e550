#include "ir/graph/dominators.h"

#include <cstddef>
#include <stdexcept>
#include <vector>

#include "ir/graph/reverse.h"
#include "ir/graph/vertex_table.h"

namespace velk::graph {

namespace {

Vertex null_vertex() {
    return boost::graph_traits<Graph>::null_vertex();
}

constexpr std::size_t none = static_cast<std::size_t>(-1);

// Lengauer-Tarjan with path compression, written without recursion: on a long
// loop the forest's ancestor chains are as long as the graph, and a recursive
// evaluation (as in Boost's version) exhausts the call stack near 10^5 vertices.
// Vertices are numbered by vertex-list position; the search runs from `root`
// only, out-edges in insertion order.
template <typename G>
class LengauerTarjan {
public:
    LengauerTarjan(const G& graph, Vertex root)
        : graph_(graph), positions_(vertex_positions(graph)) {
        const std::size_t n = num_vertices(graph);
        if (!positions_.contains(root)) {
            throw std::invalid_argument("graph: start vertex is not a vertex of the graph");
        }
        preorder_of_.assign(n, none);
        number_from(root);
        const std::size_t reached = vertex_of_.size();
        semi_.resize(reached);
        idom_.assign(reached, none);
        ancestor_.assign(reached, none);
        label_.resize(reached);
        bucket_.resize(reached);
        for (std::size_t i = 0; i < reached; ++i) {
            semi_[i] = label_[i] = i;
        }
        compute();
    }

    // Immediate dominator of the vertex at `position`, or the null vertex.
    Vertex idom_at(std::size_t position) const {
        std::size_t w = preorder_of_[position];
        if (w == none || idom_[w] == none) {
            return null_vertex();
        }
        return vertex_of_[idom_[w]];
    }

private:
    using OutEdgeIterator = typename boost::graph_traits<G>::out_edge_iterator;

    std::size_t preorder(Vertex v) { return preorder_of_[positions_[v]]; }

    void discover(Vertex v, std::size_t parent) {
        preorder_of_[positions_[v]] = vertex_of_.size();
        vertex_of_.push_back(v);
        parent_.push_back(parent);
    }

    void number_from(Vertex root) {
        struct Frame {
            std::size_t number;
            OutEdgeIterator next, end;
        };
        std::vector<Frame> stack;
        discover(root, none);
        auto [next, end] = out_edges(root, graph_);
        stack.push_back({0, next, end});
        while (!stack.empty()) {
            Frame& top = stack.back();
            if (top.next == top.end) {
                stack.pop_back();
                continue;
            }
            Vertex v = target(*top.next++, graph_);
            if (preorder(v) != none) {
                continue;
            }
            std::size_t parent = top.number;
            discover(v, parent);
            auto [vnext, vend] = out_edges(v, graph_);
            stack.push_back({vertex_of_.size() - 1, vnext, vend});
        }
    }

    void compress(std::size_t v) {
        path_.clear();
        while (ancestor_[ancestor_[v]] != none) {
            path_.push_back(v);
            v = ancestor_[v];
        }
        // Nearest to the forest root first, as the recursive form unwinds.
        for (auto it = path_.rbegin(); it != path_.rend(); ++it) {
            std::size_t x = *it;
            std::size_t a = ancestor_[x];
            if (semi_[label_[a]] < semi_[label_[x]]) {
                label_[x] = label_[a];
            }
            ancestor_[x] = ancestor_[a];
        }
    }

    std::size_t eval(std::size_t v) {
        if (ancestor_[v] == none) {
            return v;
        }
        compress(v);
        return label_[v];
    }

    void compute() {
        for (std::size_t w = vertex_of_.size(); w-- > 1;) {
            for (auto [it, end] = in_edges(vertex_of_[w], graph_); it != end; ++it) {
                std::size_t v = preorder(source(*it, graph_));
                if (v == none) {
                    continue; // not reached from the root: no path through it
                }
                std::size_t u = eval(v);
                if (semi_[u] < semi_[w]) {
                    semi_[w] = semi_[u];
                }
            }
            bucket_[semi_[w]].push_back(w);
            std::size_t p = parent_[w];
            ancestor_[w] = p;
            for (std::size_t v : bucket_[p]) {
                std::size_t u = eval(v);
                idom_[v] = semi_[u] < semi_[v] ? u : p;
            }
            bucket_[p].clear();
        }
        for (std::size_t w = 1; w < vertex_of_.size(); ++w) {
            if (idom_[w] != semi_[w]) {
                idom_[w] = idom_[idom_[w]];
            }
        }
    }

    const G& graph_;
    VertexTable<Vertex, std::size_t> positions_;
    std::vector<std::size_t> preorder_of_; // by position
    // By preorder number:
    std::vector<Vertex> vertex_of_;
    std::vector<std::size_t> parent_, semi_, idom_, ancestor_, label_;
    std::vector<std::vector<std::size_t>> bucket_;
    std::vector<std::size_t> path_;
};

// Immediate dominators over `graph` (the graph or its reversed view) from
// `root`. `hidden` is left out of the result and reads as the null vertex
// where it would be a dominator.
template <typename G>
VertexMap immediate_dominators(const G& graph, Vertex root, Vertex hidden) {
    if (num_vertices(graph) == 0) {
        return {};
    }
    LengauerTarjan<G> tree(graph, root);
    VertexMap result;
    result.reserve(num_vertices(graph));
    std::size_t position = 0;
    for (auto [it, end] = vertices(graph); it != end; ++it, ++position) {
        if (*it == hidden) {
            continue;
        }
        Vertex dominator = tree.idom_at(position);
        result.emplace(*it, dominator == hidden ? null_vertex() : dominator);
    }
    return result;
}

// Adds the exit vertex and its edges, and takes them away again however the
// computation ends.
class TemporaryExit {
public:
    TemporaryExit(Graph& graph, const std::vector<Vertex>& sinks)
        : graph_(graph), exit_(add_vertex(graph)) {
        try {
            for (Vertex sink : sinks) {
                add_edge(sink, exit_, graph_);
            }
        } catch (...) {
            remove();
            throw;
        }
    }
    ~TemporaryExit() { remove(); }
    TemporaryExit(const TemporaryExit&) = delete;
    TemporaryExit& operator=(const TemporaryExit&) = delete;

    Vertex vertex() const { return exit_; }

private:
    void remove() {
        clear_vertex(exit_, graph_);
        remove_vertex(exit_, graph_);
    }

    Graph& graph_;
    Vertex exit_;
};

} // namespace

VertexMap dominator_tree(const Graph& graph, Vertex start) {
    return immediate_dominators(graph, start, null_vertex());
}

VertexMap post_dominator_tree(Graph& graph) {
    if (num_vertices(graph) == 0) {
        return {};
    }
    std::vector<Vertex> sinks;
    for (auto [it, end] = vertices(graph); it != end; ++it) {
        if (out_degree(*it, graph) == 0) {
            sinks.push_back(*it);
        }
    }
    if (sinks.size() == 1) {
        return immediate_dominators(reverse(graph), sinks.front(), null_vertex());
    }
    TemporaryExit exit(graph, sinks);
    return immediate_dominators(reverse(graph), exit.vertex(), exit.vertex());
}

} // namespace velk::graph
