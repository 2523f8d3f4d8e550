/*
 * Pins the exact visiting order of the depth-first search and the back edges it meets, both
 * compared as strings of names. The search begins at the given start, follows out-edges in
 * insertion order, and then goes on with unreached vertices in list order. Further tests cover an
 * empty graph and a start vertex that the graph does not contain.
 */
#include "ir/graph/depth_first_search.h"

#include <stdexcept>

#include <gtest/gtest.h>

#include "test_graph.h"

namespace velk::graph {
namespace {

using testing::TestGraph;

struct DfsCase {
    const char* label;
    const char* vertices;
    const char* edges;
    const char* start;
    const char* discovered;
    const char* back;
};

// A back edge leads to a vertex whose search is still open. Starting at b in a>b>c, a is visited
// last and its edge reaches the finished b, so no back edge is expected.
TEST(DepthFirstSearchTest, DiscoveryOrderAndBackEdges) {
    const DfsCase cases[] = {
        {"chain", "a b c", "a>b b>c", "a", "a b c", ""},
        {"start mid-chain, rest after", "a b c", "a>b b>c", "b", "b c a", ""},
        {"out-edges in insertion order", "a b c", "a>c a>b", "a", "a c b", ""},
        {"diamond", "a b c d", "a>b a>c b>d c>d", "a", "a b d c", ""},
        {"cycle", "a b c", "a>b b>c c>a", "a", "a b c", "c>a"},
        {"self-loop", "a b", "a>a a>b", "a", "a b", "a>a"},
        {"multi-edges", "a b", "a>b a>b b>a", "a", "a b", "b>a"},
        {"unreached vertex earlier in list", "x a b", "x>a a>b", "a", "a b x", ""},
        {"back edge among unreached", "a b c d", "a>b c>d d>c", "a", "a b c d", "d>c"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TestGraph g(c.vertices, c.edges);
        EXPECT_EQ(g.names_of(depth_first_search(g.graph, g[c.start])), c.discovered);
        EXPECT_EQ(g.names_of(back_edges(g.graph, g[c.start])), c.back);
    }
}

TEST(DepthFirstSearchTest, EmptyGraphGivesEmptyLists) {
    Graph empty;
    // A graph without vertices has no valid start, so the null vertex is accepted here. With
    // vertices present, the same argument must throw.
    Vertex none = boost::graph_traits<Graph>::null_vertex();
    EXPECT_TRUE(depth_first_search(empty, none).empty());
    EXPECT_TRUE(back_edges(empty, none).empty());
}

TEST(DepthFirstSearchTest, ForeignStartVertexIsRefused) {
    TestGraph g("a b", "a>b");
    TestGraph other("z", "");
    EXPECT_THROW(depth_first_search(g.graph, other["z"]), std::invalid_argument);
    EXPECT_THROW(back_edges(g.graph, boost::graph_traits<Graph>::null_vertex()),
                 std::invalid_argument);
}

} // namespace
} // namespace velk::graph
