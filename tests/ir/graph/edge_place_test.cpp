#include "ir/graph/edge_place.h"

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_graph.h"

namespace velk::graph {
namespace {

using testing::TestGraph;

template <typename Range>
std::string edge_names(const TestGraph& g, Range range) {
    std::vector<Edge> list(range.first, range.second);
    return g.names_of(list);
}

// Edges added with their places, named by insertion index.
struct PlacedGraph : TestGraph {
    std::vector<PlacedEdge> placed;

    PlacedGraph(const std::string& vertex_names, const std::vector<std::string>& edges)
        : TestGraph(vertex_names, "") {
        for (const std::string& e : edges) {
            auto arrow = e.find('>');
            Vertex source = vertex.at(e.substr(0, arrow));
            placed.push_back(add_placed_edge(graph, source, vertex.at(e.substr(arrow + 1))));
            edge.push_back(placed.back().edge);
        }
    }
    void remove(std::size_t i) { remove_placed_edge(graph, placed[i].edge, placed[i].place); }
};

TEST(EdgePlaceTest, RemovalLeavesEveryOtherEdgeInItsPlace) {
    // A fan-out from d with a parallel pair, a fan-in to d and two self-loops.
    PlacedGraph g("d a b c", {"d>a", "d>b", "a>d", "d>d", "d>b", "b>d", "d>c", "c>d", "d>d"});
    EXPECT_EQ(edge_names(g, out_edges(g["d"], g.graph)), "d>a d>b d>d d>b d>c d>d");
    EXPECT_EQ(edge_names(g, in_edges(g["d"], g.graph)), "a>d d>d b>d c>d d>d");

    // Out of insertion order: the second of the parallel pair, a self-loop, the middle of
    // the fan-in.
    for (std::size_t i : {4u, 3u, 5u}) g.remove(i);
    EXPECT_EQ(edge_names(g, edges(g.graph)), "d>a d>b a>d d>c c>d d>d");
    EXPECT_EQ(edge_names(g, out_edges(g["d"], g.graph)), "d>a d>b d>c d>d");
    EXPECT_EQ(edge_names(g, in_edges(g["d"], g.graph)), "a>d c>d d>d");
    EXPECT_EQ(edge_names(g, in_edges(g["b"], g.graph)), "d>b");
    EXPECT_EQ(edge_names(g, out_edges(g["b"], g.graph)), "");
    EXPECT_EQ(num_edges(g.graph), 6u);

    // The places of the remaining edges still hold, and Boost's own removal still finds them.
    remove_edge(g.placed[0].edge, g.graph);
    for (std::size_t i : {8u, 1u, 7u, 2u, 6u}) g.remove(i);
    EXPECT_EQ(num_edges(g.graph), 0u);
    for (const char* v : {"d", "a", "b", "c"}) {
        EXPECT_EQ(out_degree(g[v], g.graph) + in_degree(g[v], g.graph), 0u) << v;
        remove_vertex(g[v], g.graph);
    }
    EXPECT_EQ(num_vertices(g.graph), 0u);
}

} // namespace
} // namespace velk::graph
