/*
 * Checks dominator and post-dominator trees in three ways: against hand-written tables, against a
 * slow computation straight from the definition, and on a very long loop. Results map each vertex
 * to its immediate dominator, or to the null vertex where there is none. The post-dominator tests
 * also compare a textual snapshot of the graph before and after the call, so the order of its
 * lists counts as well as its content.
 */
#include "ir/graph/dominators.h"

#include <random>
#include <stdexcept>

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "test_graph.h"

namespace velk::graph {
namespace {

using testing::TestGraph;

// Vertex and edge lists by name, to see that a call left the graph as it was.
std::string shape(const TestGraph& g) {
    // The ranges are copied into vectors because names_of needs something it can iterate over. A
    // vertex unknown to the TestGraph makes its name lookup throw, so a leftover one would not
    // pass unnoticed.
    std::vector<Vertex> vs(vertices(g.graph).first, vertices(g.graph).second);
    std::vector<Edge> es(edges(g.graph).first, edges(g.graph).second);
    std::string out = g.names_of(vs) + " |";
    for (Vertex v : vs) {
        std::vector<Edge> outs(out_edges(v, g.graph).first, out_edges(v, g.graph).second);
        std::vector<Edge> ins(in_edges(v, g.graph).first, in_edges(v, g.graph).second);
        out += " " + g.names_of(outs) + " / " + g.names_of(ins) + ";";
    }
    return out + " | " + g.names_of(es);
}

// In the expected strings "-" stands for the null vertex, which both the start and unreached
// vertices get. Starting at b in a>b>c gives "a:- b:- c:b".
TEST(DominatorsTest, DominatorTree) {
    struct Case {
        const char* label;
        const char* vertices;
        const char* edges;
        const char* start;
        const char* idom;
    };
    const Case cases[] = {
        {"diamond", "a b c d", "a>b a>c b>d c>d", "a", "a:- b:a c:a d:a"},
        {"chain from the middle", "a b c", "a>b b>c", "b", "a:- b:- c:b"},
        {"loop", "a b c d", "a>b b>c c>b c>d", "a", "a:- b:a c:b d:c"},
        {"self-loop", "a b", "a>a a>b", "a", "a:- b:a"},
        // u is not reached but has an edge into c; it must not pass for c's
        // semi-dominator.
        {"unreached predecessor", "a b c u", "a>b b>c u>c", "a", "a:- b:a c:b u:-"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TestGraph g(c.vertices, c.edges);
        VertexMap idom = dominator_tree(g.graph, g[c.start]);
        EXPECT_EQ(idom.size(), num_vertices(g.graph));
        EXPECT_EQ(g.map_names(idom), c.idom);
    }
}

// A vertex has no immediate post-dominator when its ways to the sinks share no later vertex. With
// a>s1 and a>s2 neither sink lies on both ways, so a gets "-". With b placed before the two sinks,
// a gets b and b gets "-".
TEST(DominatorsTest, PostDominatorTreeLeavesTheGraphAsItWas) {
    struct Case {
        const char* label;
        const char* vertices;
        const char* edges;
        const char* ipdom;
    };
    const Case cases[] = {
        {"diamond, one sink", "a b c d", "a>b a>c b>d c>d", "a:d b:d c:d d:-"},
        {"two sinks", "a s1 s2", "a>s1 a>s2", "a:- s1:- s2:-"},
        {"two sinks behind one vertex", "a b s1 s2", "a>b b>s1 b>s2", "a:b b:- s1:- s2:-"},
        {"cycle, no sink", "a b", "a>b b>a", "a:- b:-"},
        // u loops forever and never reaches the sink; n's branch into it must
        // not hide that p post-dominates n.
        {"branch into an endless loop", "n p r u", "n>p p>r n>u u>u", "n:p p:r r:- u:-"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TestGraph g(c.vertices, c.edges);
        // Taken before the call, so that a change made during the computation must have been
        // undone, list order included, by the time of the comparison.
        std::string before = shape(g);
        VertexMap ipdom = post_dominator_tree(g.graph);
        EXPECT_EQ(ipdom.size(), num_vertices(g.graph));
        EXPECT_EQ(g.map_names(ipdom), c.ipdom);
        EXPECT_EQ(shape(g), before);
    }
}

// Immediate dominators by definition: d dominates w when w is reached from
// the root and no longer is once d is taken out; the immediate one is the
// strict dominator with the most dominators of its own.
std::map<Vertex, Vertex> naive_dominators(const Graph& graph, Vertex root) {
    // Collects what the root reaches when one vertex is left out. Leaving out the root gives an
    // empty set, which makes the root a strict dominator of every other reached vertex. The null
    // vertex leaves nothing out.
    auto reached = [&](Vertex removed) {
        std::set<Vertex> seen;
        std::vector<Vertex> work;
        if (root != removed) {
            seen.insert(root);
            work.push_back(root);
        }
        while (!work.empty()) {
            Vertex v = work.back();
            work.pop_back();
            for (auto [it, end] = out_edges(v, graph); it != end; ++it) {
                Vertex t = target(*it, graph);
                // insert reports true only the first time t is seen, so each vertex is queued once
                // and cycles come to an end.
                if (t != removed && seen.insert(t).second) {
                    work.push_back(t);
                }
            }
        }
        return seen;
    };
    std::set<Vertex> all = reached(boost::graph_traits<Graph>::null_vertex());
    std::map<Vertex, std::set<Vertex>> strict;
    for (auto [it, end] = vertices(graph); it != end; ++it) {
        std::set<Vertex> without = reached(*it);
        for (Vertex w : all) {
            // Excluding w itself keeps the relation strict. Leaving out an unreached vertex
            // changes nothing, so it never counts as a dominator.
            if (w != *it && !without.contains(w)) {
                strict[w].insert(*it);
            }
        }
    }
    std::map<Vertex, Vertex> idom;
    for (auto [it, end] = vertices(graph); it != end; ++it) {
        Vertex best = boost::graph_traits<Graph>::null_vertex();
        // For the root and unreached vertices operator[] creates an empty set and best stays null.
        // The lookup of strict[d] inside the loop may add entries too, which is harmless to the
        // set being walked because std::map insertions leave references valid.
        for (Vertex d : strict[*it]) {
            // The strict dominators of a vertex form a chain, so their own counts differ and the
            // largest marks the nearest. In a>b>c, c has a with 0 dominators and b with 1, so b is
            // chosen.
            if (best == boost::graph_traits<Graph>::null_vertex() ||
                strict[d].size() > strict[best].size()) {
                best = d;
            }
        }
        idom[*it] = best;
    }
    return idom;
}

TEST(DominatorsTest, AgreesWithTheDefinitionOnRandomGraphs) {
    std::mt19937 random(7);
    for (int round = 0; round < 300; ++round) {
        Graph graph;
        std::vector<Vertex> vs;
        // Gives 2 to 10 vertices, and m below gives 0 to 2n + 1 edges. Both ends of an edge are
        // drawn independently, so self-loops, parallel edges and unreached parts can occur.
        const int n = 2 + static_cast<int>(random() % 9);
        for (int i = 0; i < n; ++i) {
            vs.push_back(add_vertex(graph));
        }
        const int m = static_cast<int>(random() % (2 * n + 2));
        for (int i = 0; i < m; ++i) {
            add_edge(vs[random() % n], vs[random() % n], graph);
        }
        Vertex root = vs[random() % n];
        VertexMap idom = dominator_tree(graph, root);
        ASSERT_EQ(idom.size(), vs.size());
        // The naive map has an entry for each vertex, so the null result for the root and for
        // unreached vertices is compared as well.
        for (auto [v, d] : naive_dominators(graph, root)) {
            ASSERT_EQ(idom.at(v), d) << "round " << round;
        }
    }
}

TEST(DominatorsTest, LongLoopDoesNotExhaustTheStack) {
    // A chain closed into a loop: every vertex's paths run through the whole
    // chain, which is the deepest case for path compression.
    Graph graph;
    const std::size_t n = 300000;
    std::vector<Vertex> chain;
    for (std::size_t i = 0; i < n; ++i) {
        chain.push_back(add_vertex(graph));
        if (i > 0) {
            add_edge(chain[i - 1], chain[i], graph);
        }
    }
    // The loop closes on chain[1] and leaves chain[0] as an entry outside it. chain[1] then has
    // two predecessors, yet its dominator must still be chain[0].
    add_edge(chain.back(), chain[1], graph);
    // Adds a sink behind the loop. Without one no vertex would have a post-dominator, as in the
    // "cycle, no sink" case.
    add_edge(chain.back(), add_vertex(graph), graph);

    VertexMap idom = dominator_tree(graph, chain.front());
    EXPECT_EQ(idom.at(chain.back()), chain[n - 2]);
    EXPECT_EQ(idom.at(chain[1]), chain[0]);
    VertexMap ipdom = post_dominator_tree(graph);
    EXPECT_EQ(ipdom.at(chain[1]), chain[2]);
    EXPECT_EQ(ipdom.at(chain[0]), chain[1]);
}

TEST(DominatorsTest, EmptyGraph) {
    Graph empty;
    EXPECT_TRUE(dominator_tree(empty, boost::graph_traits<Graph>::null_vertex()).empty());
    EXPECT_TRUE(post_dominator_tree(empty).empty());
    // The call must not leave a vertex behind in a graph that had none.
    EXPECT_EQ(num_vertices(empty), 0u);
}

// A start from another graph must raise an error rather than yield a tree in which nothing is
// reached.
TEST(DominatorsTest, ForeignStartVertexIsRefused) {
    TestGraph g("a b", "a>b");
    TestGraph other("z", "");
    EXPECT_THROW(dominator_tree(g.graph, other["z"]), std::invalid_argument);
}

} // namespace
} // namespace velk::graph
