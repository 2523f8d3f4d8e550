#pragma once

#include <type_traits>
#include <utility>

#include "ir/graph/graph.h"

namespace velk::graph {

// Where an edge sits in its source's out-edge list and its target's in-edge list. Boost's
// remove_edge finds an edge by walking both lists, which costs the degree of its two ends
// and makes clearing a node of a large fan-out quadratic. An owner that keeps the place of
// each edge it adds removes it in constant time instead, and every other edge keeps its place
// and its position in the iteration order.
struct EdgePlace {
    using Position =
        std::remove_cvref_t<decltype(std::declval<Graph&>().out_edge_list(Vertex{}).begin())>;
    Position out;
    Position in;
};

struct PlacedEdge {
    Edge edge;
    EdgePlace place;
};

// Adds an edge (appended to every list, as boost::add_edge does) and returns it with its place.
PlacedEdge add_placed_edge(Graph& graph, Vertex source, Vertex target);

// Removes an edge added by add_placed_edge, given the place returned then. Constant time.
void remove_placed_edge(Graph& graph, const Edge& edge, const EdgePlace& place);

} // namespace velk::graph
