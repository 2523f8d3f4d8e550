#pragma once

#include <unordered_set>
#include <vector>

#include "ir/graph/graph.h"

namespace velk::graph {

// Edges in walking order.
using Path = std::vector<Edge>;
using PathSet = std::vector<Path>;

// Every simple path from `source` to `target`, in depth-first discovery order,
// out-edges in insertion order. Parallel edges give separate paths. The source
// is not marked visited up front, so with source == target the result is every
// cycle through it, each ending at its first return.
PathSet all_simple_paths(const Graph& graph, Vertex source, Vertex target);

// The step of `all_simple_paths` for one edge: extends `current` by `edge` and
// everything beyond it that avoids `visited`, adding each arrival at `target`
// to `paths`. `current` and `visited` are as they were on return.
void all_simple_paths_dfs(const Graph& graph, const Edge& edge, Vertex target, PathSet& paths,
                          Path& current, std::unordered_set<Vertex>& visited);

} // namespace velk::graph
