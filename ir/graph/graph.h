#pragma once

#include <cstddef>
#include <functional>

#include <boost/graph/adjacency_list.hpp>

namespace velk::graph {

// The topology under every data-flow graph and state machine. Owners keep their
// own vertex-to-node and edge-to-object tables, so the graph carries no
// properties. List storage everywhere: every iteration (vertices, edges,
// out-edges, in-edges) runs in insertion order, and handles of the other
// elements survive a removal.
using Graph = boost::adjacency_list<boost::listS, boost::listS, boost::bidirectionalS,
                                    boost::no_property, boost::no_property, boost::no_property,
                                    boost::listS>;
using Vertex = boost::graph_traits<Graph>::vertex_descriptor;
using Edge = boost::graph_traits<Graph>::edge_descriptor;

// Built only by `undirected`, for the weakly connected components.
using UndirectedGraph = boost::adjacency_list<boost::listS, boost::listS, boost::undirectedS>;
using UndirectedVertex = boost::graph_traits<UndirectedGraph>::vertex_descriptor;

} // namespace velk::graph

// Edge descriptors compare by the edge's identity; hash the same identity so an
// edge can key a std::unordered_map (parallel edges stay distinct keys).
template <>
struct std::hash<velk::graph::Edge> {
    std::size_t operator()(const velk::graph::Edge& e) const noexcept {
        return std::hash<const void*>{}(e.get_property());
    }
};
