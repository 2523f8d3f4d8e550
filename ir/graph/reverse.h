#pragma once

#include <boost/graph/reverse_graph.hpp>

#include "ir/graph/graph.h"

namespace velk::graph {

// A view whose out-edges are the graph's in-edges and vice versa. Nothing is
// copied; the view lives as long as the graph it was made from.
using ReverseGraph = boost::reverse_graph<Graph, const Graph&>;

inline ReverseGraph reverse(const Graph& graph) {
    return ReverseGraph(graph);
}

} // namespace velk::graph
