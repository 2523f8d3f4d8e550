#pragma once

#include <vector>

#include <boost/config.hpp>
#include <boost/graph/exception.hpp>

#include "ir/graph/graph.h"

namespace velk::graph {

// Every vertex so that each edge's source stands before its target. The search
// starts at the first vertex and then at each unvisited one in vertex-list
// order, out-edges in insertion order, so the result is reproducible. A cycle
// (a self-loop included) throws boost::not_a_dag.
std::vector<Vertex> topological_sort(const Graph& graph);

// True when the graph has no cycle.
bool is_acyclic(const Graph& graph);

} // namespace velk::graph
