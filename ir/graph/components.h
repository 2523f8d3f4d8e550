#pragma once

#include <cstdint>
#include <memory>
#include <tuple>
#include <unordered_map>
#include <utility>

#include "ir/graph/graph.h"

namespace velk::graph {

using ComponentMap = std::unordered_map<Vertex, std::uint64_t>;

// An undirected copy of `graph`: one vertex per vertex and one edge per edge,
// both in insertion order (parallel edges and self-loops kept), with the maps
// from each vertex to its copy and back.
std::tuple<std::unique_ptr<UndirectedGraph>, std::unordered_map<Vertex, UndirectedVertex>,
           std::unordered_map<UndirectedVertex, Vertex>>
undirected(const Graph& graph);

// Components ignoring edge direction, numbered 0, 1, ... in the order in which
// their first vertex stands in the vertex list.
std::pair<std::uint64_t, ComponentMap> weakly_connected_components(const Graph& graph);

// Strong components, numbered in the order in which they are completed (a
// reverse topological order of the component graph).
std::pair<std::int32_t, ComponentMap> strongly_connected_components(const Graph& graph);

} // namespace velk::graph
