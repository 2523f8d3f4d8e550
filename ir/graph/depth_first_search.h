#pragma once

#include <vector>

#include "ir/graph/graph.h"

namespace velk::graph {

// Depth-first visitor that records discovered vertices and back edges. It
// models Boost's DFS visitor concept without pulling in the search header;
// every other event is ignored.
class DFSVisitor {
public:
    DFSVisitor(std::vector<Vertex>& vertices, std::vector<Edge>& back_edges)
        : vertices_(vertices), back_edges_(back_edges) {}

    template <typename V, typename G>
    void discover_vertex(V v, const G&) {
        vertices_.push_back(v);
    }
    template <typename E, typename G>
    void back_edge(E e, const G&) {
        back_edges_.push_back(e);
    }

    template <typename V, typename G>
    void initialize_vertex(V, const G&) {}
    template <typename V, typename G>
    void start_vertex(V, const G&) {}
    template <typename V, typename G>
    void finish_vertex(V, const G&) {}
    template <typename E, typename G>
    void examine_edge(E, const G&) {}
    template <typename E, typename G>
    void tree_edge(E, const G&) {}
    template <typename E, typename G>
    void forward_or_cross_edge(E, const G&) {}
    template <typename E, typename G>
    void finish_edge(E, const G&) {}

private:
    std::vector<Vertex>& vertices_;
    std::vector<Edge>& back_edges_;
};

// Every vertex in discovery order: `start` and what it reaches first, then the
// searches from each still undiscovered vertex in vertex-list order. Out-edges
// are followed in insertion order.
std::vector<Vertex> depth_first_search(const Graph& graph, Vertex start);

// The back edges met by the same search, in the order found; a self-loop is one.
std::vector<Edge> back_edges(const Graph& graph, Vertex start);

} // namespace velk::graph
