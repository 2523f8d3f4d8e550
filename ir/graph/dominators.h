#pragma once

#include <unordered_map>

#include "ir/graph/graph.h"

namespace velk::graph {

// Each vertex to its immediate dominator or post-dominator; the null vertex
// where there is none.
using VertexMap = std::unordered_map<Vertex, Vertex>;

// Immediate dominators from `start` (Lengauer-Tarjan). Every vertex has an
// entry: `start` and the vertices it does not reach map to the null vertex.
VertexMap dominator_tree(const Graph& graph, Vertex start);

// Immediate post-dominators towards the single sink, or towards a temporary
// exit vertex joined to every sink when there is not exactly one. The exit is
// gone on return and never appears in the result: what it would post-dominate
// maps to the null vertex, as do the root and the vertices that reach no sink.
// The graph is changed only during the call and is exactly as before on return.
VertexMap post_dominator_tree(Graph& graph);

} // namespace velk::graph
