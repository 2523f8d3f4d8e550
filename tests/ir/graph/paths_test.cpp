/*
 * Checks the enumeration of simple paths between two vertices, with each path given as its list of
 * edges. Paths are expected in the order of the out-edges, and parallel edges count as separate
 * paths. One test calls the inner search step directly to see that it restores its shared state,
 * and another uses a chain too long for a recursion per vertex.
 */
#include "ir/graph/paths.h"

#include <gtest/gtest.h>

#include "test_graph.h"

namespace velk::graph {
namespace {

using testing::TestGraph;

std::string path_names(const TestGraph& g, const PathSet& paths) {
    std::string out;
    for (const Path& path : paths) {
        out += (out.empty() ? "" : " | ") + g.names_of(path);
    }
    return out;
}

TEST(PathsTest, AllSimplePaths) {
    struct Case {
        const char* label;
        const char* vertices;
        const char* edges;
        const char* from;
        const char* to;
        const char* paths;
    };
    const Case cases[] = {
        {"diamond", "a b c d", "a>b a>c b>d c>d", "a", "d", "a>b b>d | a>c c>d"},
        {"parallel edges", "s t", "s>t s>t", "s", "t", "s>t | s>t"},
        {"no out-edges", "s t", "t>s", "s", "t", ""},
        {"does not go past the target", "s t u", "s>t t>u u>t", "s", "t", "s>t"},
        {"cycle avoided", "s a b t", "s>a a>b b>a b>t", "s", "t", "s>a a>b b>t"},
        {"cycles through the source", "s a b", "s>a a>s a>b b>s s>s", "s", "s",
         "s>a a>s | s>a a>b b>s | s>s"},
        // The source is not marked at the start, so a path may pass it once.
        {"through the source once", "s a t", "s>a a>s s>t", "s", "t", "s>a a>s s>t | s>t"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TestGraph g(c.vertices, c.edges);
        EXPECT_EQ(path_names(g, all_simple_paths(g.graph, g[c.from], g[c.to])), c.paths);
    }
}

// Enters the search as if s>a had just been taken, with a>b as the next edge. Only s>a a>b b>t may
// be found: a>t is a sibling of the given edge and not part of this step.
TEST(PathsTest, StepRestoresCurrentPathAndVisitedSet) {
    TestGraph g("s a b t", "s>a a>b a>t b>t");
    PathSet paths;
    Path current{g.edge[0]};
    std::unordered_set<Vertex> visited{g["a"]};
    all_simple_paths_dfs(g.graph, g.edge[1], g["t"], paths, current, visited);
    EXPECT_EQ(path_names(g, paths), "s>a a>b b>t");
    // The path and the visited set are passed in and changed during the step. Both must come back
    // as they were, or a sibling edge tried next would start from the wrong state.
    EXPECT_EQ(g.names_of(current), "s>a");
    EXPECT_EQ(visited, (std::unordered_set<Vertex>{g["a"]}));
}

TEST(PathsTest, LongChainDoesNotExhaustTheStack) {
    Graph graph;
    const int n = 200000;
    std::vector<Vertex> chain;
    for (int i = 0; i < n; ++i) {
        chain.push_back(add_vertex(graph));
        if (i > 0) {
            add_edge(chain[i - 1], chain[i], graph);
        }
    }
    PathSet paths = all_simple_paths(graph, chain.front(), chain.back());
    // Guards the access to paths[0] below. The single path has one edge fewer than the chain has
    // vertices, 199999 for 200000.
    ASSERT_EQ(paths.size(), 1u);
    EXPECT_EQ(paths[0].size(), static_cast<std::size_t>(n - 1));
}

} // namespace
} // namespace velk::graph
