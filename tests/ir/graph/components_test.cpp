/*
 * Checks the undirected copy of a graph and the weakly and strongly connected components, each on
 * small graphs written as text. The component tests share one case table type and compare both the
 * count and the number given to each vertex. Those numbers are part of the expectation, so a
 * correct grouping with other numbers fails.
 */
#include "ir/graph/components.h"

#include <gtest/gtest.h>

#include "test_graph.h"

namespace velk::graph {
namespace {

using testing::TestGraph;

TEST(ComponentsTest, UndirectedCopyKeepsEveryEdgeInOrder) {
    TestGraph g("a b c", "a>b b>a c>c b>c");
    auto [copy, to_copy, from_copy] = undirected(g.graph);
    ASSERT_EQ(num_vertices(*copy), 3u);
    ASSERT_EQ(num_edges(*copy), 4u);

    // Copies stand in the same order as their originals, and the maps agree.
    auto [vit, vend] = vertices(*copy);
    // Walks both vertex lists in step. Only the original's end is tested, and the equal vertex
    // counts asserted above keep vit within the copy.
    for (auto [it, end] = vertices(g.graph); it != end; ++it, ++vit) {
        EXPECT_EQ(to_copy.at(*it), *vit);
        EXPECT_EQ(from_copy.at(*vit), *it);
    }
    std::string endpoints;
    for (auto [it, end] = edges(*copy); it != end; ++it) {
        // Translates each copied edge back to the original names. That a>b gives a-b and b>a gives
        // b-a shows that the endpoints keep their order although the copy is undirected.
        endpoints += g.name(from_copy.at(source(*it, *copy))) + "-" +
                     g.name(from_copy.at(target(*it, *copy))) + " ";
    }
    EXPECT_EQ(endpoints, "a-b b-a c-c b-c ");
    // a>b and b>a become two parallel undirected edges.
    EXPECT_EQ(out_degree(to_copy.at(g["a"]), *copy), 2u);
}

// One graph with its expected result. The components field uses the form of map_names:
// "name:number" for each vertex, in vertex-list order.
struct ComponentCase {
    const char* label;
    const char* vertices;
    const char* edges;
    std::int64_t count;
    const char* components;
};

// Numbers are handed out in the order in which the vertex list first meets a component. With c>a,
// vertex a opens 0, b opens 1, and c joins a in 0 although the edge starts at c.
TEST(ComponentsTest, WeaklyConnectedNumberedByFirstVertex) {
    const ComponentCase cases[] = {
        {"empty", "", "", 0, ""},
        {"edge against list order", "a b c", "c>a", 2, "a:0 b:1 c:0"},
        {"chain", "a b c", "a>b b>c", 1, "a:0 b:0 c:0"},
        {"diamond", "a b c d", "a>b a>c b>d c>d", 1, "a:0 b:0 c:0 d:0"},
        {"two pieces", "a b c d", "b>a d>c", 2, "a:0 b:0 c:1 d:1"},
        {"self-loop alone", "a b", "b>b", 2, "a:0 b:1"},
        {"joined through a sink", "a b c", "a>c b>c", 1, "a:0 b:0 c:0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TestGraph g(c.vertices, c.edges);
        auto [count, component] = weakly_connected_components(g.graph);
        EXPECT_EQ(count, static_cast<std::uint64_t>(c.count));
        // Catches surplus entries, which map_names would not show because it walks only the
        // graph's own vertices.
        EXPECT_EQ(component.size(), num_vertices(g.graph));
        EXPECT_EQ(g.map_names(component), c.components);
    }
}

// Numbers follow the order in which components are completed, so a component gets its number after
// those it leads to. In the chain a>b>c, c is completed first and gets 0, then b gets 1 and a gets
// 2.
TEST(ComponentsTest, StronglyConnectedNumberedByCompletion) {
    const ComponentCase cases[] = {
        {"empty", "", "", 0, ""},
        {"chain", "a b c", "a>b b>c", 3, "a:2 b:1 c:0"},
        {"cycle", "a b c", "a>b b>c c>a", 1, "a:0 b:0 c:0"},
        {"two cycles in a row", "a b c d", "a>b b>a b>c c>d d>c", 2, "a:1 b:1 c:0 d:0"},
        {"self-loop", "a", "a>a", 1, "a:0"},
        {"no edges", "a b", "", 2, "a:0 b:1"},
        {"later root reaches earlier", "a b", "b>a", 2, "a:0 b:1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TestGraph g(c.vertices, c.edges);
        auto [count, component] = strongly_connected_components(g.graph);
        EXPECT_EQ(count, c.count);
        EXPECT_EQ(component.size(), num_vertices(g.graph));
        EXPECT_EQ(g.map_names(component), c.components);
    }
}

} // namespace
} // namespace velk::graph
