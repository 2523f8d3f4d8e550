#include "ir/graph/topological_sort.h"

#include <gtest/gtest.h>

#include "test_graph.h"

namespace velk::graph {
namespace {

using testing::TestGraph;

TEST(TopologicalSortTest, OrderFollowsVertexAndOutEdgeOrder) {
    struct Case {
        const char* label;
        const char* vertices;
        const char* edges;
        const char* order;
    };
    const Case cases[] = {
        {"empty", "", "", ""},
        {"chain", "a b c", "a>b b>c", "a b c"},
        {"chain added backwards", "c b a", "a>b b>c", "a b c"},
        // The search finishes d, then b, then c: c's branch ends up first.
        {"diamond", "a b c d", "a>b a>c b>d c>d", "a c b d"},
        {"multi-edges", "a b", "a>b a>b", "a b"},
        // Later roots come first: the search from b finishes after a's.
        {"disconnected", "a b c", "b>c", "b c a"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TestGraph g(c.vertices, c.edges);
        auto order = topological_sort(g.graph);
        EXPECT_EQ(g.names_of(order), c.order);
        EXPECT_TRUE(is_acyclic(g.graph));
    }
}

TEST(TopologicalSortTest, CycleThrowsNotADag) {
    const char* cyclic[][2] = {
        {"a b c", "a>b b>c c>a"},
        {"a b", "a>b b>b"},
        {"a b c", "a>b c>c"}, // cycle in a part the first search does not reach
    };
    for (const auto& c : cyclic) {
        SCOPED_TRACE(c[1]);
        TestGraph g(c[0], c[1]);
        try {
            topological_sort(g.graph);
            ADD_FAILURE() << "no exception";
        } catch (const boost::not_a_dag& e) {
            EXPECT_STREQ(e.what(), "The graph must be a DAG.");
        }
        EXPECT_FALSE(is_acyclic(g.graph));
    }
}

} // namespace
} // namespace velk::graph
