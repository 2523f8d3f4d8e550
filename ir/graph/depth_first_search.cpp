/*
 * Runs Boost's depth-first search once per call and returns either the discovery order or the back
 * edges. Both public functions go through `search`, which fills both lists, and each drops the one
 * it does not need.
 */
#include "ir/graph/depth_first_search.h"

#include <stdexcept>

#include <boost/graph/depth_first_search.hpp>

#include "ir/graph/vertex_table.h"

namespace velk::graph {

namespace {

void search(const Graph& graph, Vertex start, std::vector<Vertex>& discovered,
            std::vector<Edge>& back) {
    // An empty graph returns before the start check, so any `start` is accepted and both lists
    // stay empty.
    if (num_vertices(graph) == 0) {
        return;
    }
    VertexTable<Vertex, boost::default_color_type> colors(num_vertices(graph));
    for (auto [it, end] = vertices(graph); it != end; ++it) {
        colors[*it] = boost::white_color;
    }
    // Boost would walk from a foreign handle as if it were a vertex.
    if (!colors.contains(start)) {
        throw std::invalid_argument("graph: start vertex is not a vertex of the graph");
    }
    discovered.reserve(num_vertices(graph));
    // Boost takes the visitor by value; its copies hold references, so the results still land in
    // the caller's vectors.
    boost::depth_first_search(graph, DFSVisitor(discovered, back),
                              property_map_of(colors), start);
}

} // namespace

std::vector<Vertex> depth_first_search(const Graph& graph, Vertex start) {
    std::vector<Vertex> discovered;
    std::vector<Edge> back;
    search(graph, start, discovered, back);
    return discovered;
}

std::vector<Edge> back_edges(const Graph& graph, Vertex start) {
    std::vector<Vertex> discovered;
    std::vector<Edge> back;
    search(graph, start, discovered, back);
    return back;
}

} // namespace velk::graph
