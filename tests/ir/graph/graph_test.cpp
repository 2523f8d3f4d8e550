#include "ir/graph/graph.h"

#include <unordered_map>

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

TEST(GraphTest, EveryListKeepsInsertionOrderAcrossRemovals) {
    // Edges into and out of d are added in an order that differs from vertex order.
    TestGraph g("d c b a x", "d>a d>c c>d b>d d>b a>d x>d d>x");
    std::vector<Vertex> listed(vertices(g.graph).first, vertices(g.graph).second);
    EXPECT_EQ(g.names_of(listed), "d c b a x");
    EXPECT_EQ(edge_names(g, edges(g.graph)), "d>a d>c c>d b>d d>b a>d x>d d>x");
    EXPECT_EQ(edge_names(g, out_edges(g["d"], g.graph)), "d>a d>c d>b d>x");
    EXPECT_EQ(edge_names(g, in_edges(g["d"], g.graph)), "c>d b>d a>d x>d");

    remove_edge(g.edge[1], g.graph); // d>c
    clear_vertex(g["x"], g.graph);
    remove_vertex(g["x"], g.graph);
    listed.assign(vertices(g.graph).first, vertices(g.graph).second);
    EXPECT_EQ(g.names_of(listed), "d c b a");
    EXPECT_EQ(edge_names(g, edges(g.graph)), "d>a c>d b>d d>b a>d");
    EXPECT_EQ(edge_names(g, out_edges(g["d"], g.graph)), "d>a d>b");
    EXPECT_EQ(edge_names(g, in_edges(g["d"], g.graph)), "c>d b>d a>d");

    // Handles taken before the removals still name the same elements.
    EXPECT_EQ(g.name(g.edge[4]), "d>b");
    EXPECT_EQ(source(g.edge[5], g.graph), g["a"]);
}

TEST(GraphTest, ParallelEdgesAndSelfLoopsAreDistinctHashKeys) {
    TestGraph g("a b", "a>b a>b a>a");
    std::unordered_map<Edge, int> by_edge;
    for (int i = 0; i < 3; ++i) {
        by_edge[g.edge[i]] = i;
    }
    ASSERT_EQ(by_edge.size(), 3u);
    EXPECT_NE(g.edge[0], g.edge[1]);
    // A descriptor obtained again from the graph finds the same entry.
    auto [it, end] = out_edges(g["a"], g.graph);
    EXPECT_EQ(by_edge.at(*std::next(it)), 1);
    EXPECT_EQ(by_edge.at(*std::next(it, 2)), 2);
}

} // namespace
} // namespace velk::graph
