#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "ir/data_flow/data_flow_fixture.h"
#include "ir/exceptions.h"
#include "support/expect_error.h"

namespace velk {
namespace {

using velk::test_support::expect_invalid;

using namespace data_flow;
using test_support::DataFlowFixture;
using test_support::sym;

using F = DataFlowFixture;

template <class Range>
std::vector<std::uint64_t> ids(const Range& range) {
    std::vector<std::uint64_t> result;
    for (const auto& element : range) {
        if constexpr (std::is_pointer_v<std::decay_t<decltype(element)>>) {
            result.push_back(element->element_id());
        } else {
            result.push_back(element.element_id());
        }
    }
    return result;
}

TEST(DataFlowGraph, EmptyGraph) {
    F f;
    const DataFlowGraph& g = f.graph;
    EXPECT_TRUE(g.nodes().empty());
    EXPECT_TRUE(g.edges().empty());
    EXPECT_TRUE(g.tasklets().empty());
    EXPECT_TRUE(g.library_nodes().empty());
    EXPECT_TRUE(g.data_nodes().empty());
    EXPECT_TRUE(g.reads().empty());
    EXPECT_TRUE(g.writes().empty());
    EXPECT_TRUE(g.sources().empty());
    EXPECT_TRUE(g.sinks().empty());
    auto [count, components] = g.weakly_connected_components();
    EXPECT_EQ(count, 0u);
    EXPECT_TRUE(components.empty());
    EXPECT_NO_THROW(g.validate(f.function));
    EXPECT_EQ(g.get_parent(), nullptr);
}

// x feeds both inputs of t; a second memlet into _in2 replaces the first in its slot; a
// memlet into an unknown connector counts but has no slot; _in3 stays unconnected.
TEST(DataFlowGraph, ConnectorSlots) {
    F f;
    auto& x = f.access("x");
    auto& t = f.library("Test", {"_out", "_out2"}, {"_in1", "_in2", "_in3"});
    auto& m1 = f.read(x, t, "_in1");
    f.read(x, t, "_in2");
    auto& m2 = f.read(f.access("y"), t, "_in2");
    f.read(x, t, "_nowhere");
    auto& w = f.write(t, f.access("y"), "_out2");

    EXPECT_EQ(f.graph.in_degree(t), 4u);
    EXPECT_EQ(f.graph.predecessors(t).size(), 2u);
    EXPECT_EQ(f.graph.successors(x).size(), 1u);
    const DataFlowGraph& g = f.graph;
    EXPECT_EQ(g.in_edges_by_connector(t), (std::vector<const Memlet*>{&m1, &m2, nullptr}));
    EXPECT_EQ(g.out_edges_by_connector(t), (std::vector<const Memlet*>{nullptr, &w}));
    EXPECT_EQ(f.graph.in_edges_by_connector(t)[1], &m2);
}

TEST(DataFlowGraph, NodeSetsAndViewsFollowInsertionOrder) {
    F f;
    // c -> t1 -> x -> t2 -> y, plus an isolated z and a library node l writing y
    auto& c = f.constant("1.0", F::f64());
    auto& t1 = f.tasklet(assign, {"_in"});
    auto& x = f.access("x");
    auto& t2 = f.tasklet(fp_neg, {"_in"});
    auto& y = f.access("y");
    auto& z = f.access("z");
    auto& l = f.library("Test", {"_out"}, {});
    f.read(c, t1, "_in");
    f.write(t1, x);
    f.read(x, t2, "_in");
    f.write(t2, y);
    f.write(l, f.access("y"));

    const DataFlowGraph& g = f.graph;
    // the last access node of y was made after the first four memlets
    EXPECT_EQ(ids(g.nodes()), (std::vector<std::uint64_t>{1, 2, 3, 4, 5, 6, 7, 12}));
    EXPECT_EQ(ids(g.edges()), (std::vector<std::uint64_t>{8, 9, 10, 11, 13}));
    EXPECT_EQ(ids(g.tasklets()), (std::vector<std::uint64_t>{2, 4}));
    EXPECT_EQ(ids(g.library_nodes()), (std::vector<std::uint64_t>{7}));
    EXPECT_EQ(ids(g.data_nodes()), (std::vector<std::uint64_t>{1, 3, 5, 6, 12}));
    EXPECT_EQ(ids(g.reads()), (std::vector<std::uint64_t>{1, 3}));
    EXPECT_EQ(ids(g.writes()), (std::vector<std::uint64_t>{3, 5, 12}));
    EXPECT_EQ(ids(g.sources()), (std::vector<std::uint64_t>{1, 6, 7}));
    EXPECT_EQ(ids(g.sinks()), (std::vector<std::uint64_t>{5, 6, 12}));
    EXPECT_TRUE(g.sources().contains(&z));
    EXPECT_TRUE(g.sinks().contains(&z));
    EXPECT_FALSE(g.sinks().contains(&l));

    auto [count, components] = g.weakly_connected_components();
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(components.at(&c), 0u);
    EXPECT_EQ(components.at(&y), 0u);
    EXPECT_EQ(components.at(&z), 1u);
    EXPECT_EQ(components.at(&l), 2u);

    auto paths = g.all_simple_paths(c, y);
    ASSERT_EQ(paths.size(), 1u);
    EXPECT_EQ(ids(paths[0]), (std::vector<std::uint64_t>{8, 9, 10, 11}));
    EXPECT_TRUE(g.all_simple_paths(y, c).empty());

    // in-edge and out-edge views are in the order memlets were added
    EXPECT_EQ(ids(g.out_edges(x)), (std::vector<std::uint64_t>{10}));
    EXPECT_EQ(ids(g.in_edges(t2)), (std::vector<std::uint64_t>{10}));
}

TEST(DataFlowGraph, RemovingAMemletKeepsTheOrderOfTheOthers) {
    F f;
    auto& t = f.tasklet(fp_fma, {"a", "b", "c"});
    auto& a = f.read(f.access("x"), t, "a");
    f.read(f.access("y"), t, "b");
    f.read(f.access("n"), t, "c");
    f.graph.remove_memlet(a);
    EXPECT_EQ(ids(f.graph.in_edges(t)), (std::vector<std::uint64_t>{5, 7}));
    EXPECT_EQ(ids(f.graph.edges()), (std::vector<std::uint64_t>{5, 7}));
}

TEST(DataFlowGraph, EditsAreCheckedAgainstOwnership) {
    F f;
    auto& x = f.access("x");
    auto& t = f.tasklet(assign, {"_in"});
    auto& m = f.read(x, t, "_in");

    DataFlowFixture other;
    auto& foreign = other.access("x");
    auto& foreign_memlet = other.read(foreign, other.tasklet(assign, {"_in"}), "_in");
    const std::string not_node = "DataFlowGraph: Node does not belong to this graph.";
    expect_invalid([&] { f.read(foreign, t, "_in"); }, not_node);
    expect_invalid([&] { f.graph.remove_node(foreign); }, not_node);
    expect_invalid([&] { f.graph.remove_memlet(foreign_memlet); },
                   "DataFlowGraph: Memlet does not belong to this graph.");
    // A maker must build for this graph and the vertex it was given.
    expect_invalid(
        [&] {
            f.graph.add_node([&](graph::Vertex v) { return x.clone(50, v, other.graph); });
        },
        not_node);

    // A node with memlets is refused; the graph is unchanged.
    expect_invalid([&] { f.graph.remove_node(x); }, "DataFlowGraph: Node still has memlets.");
    EXPECT_EQ(ids(f.graph.nodes()), (std::vector<std::uint64_t>{1, 2}));
    EXPECT_EQ(f.graph.out_degree(x), 1u);

    // A maker that throws leaves nothing behind.
    EXPECT_THROW(f.graph.add_node([](graph::Vertex) -> std::unique_ptr<DataFlowNode> {
        throw std::runtime_error("no node");
    }),
                 std::runtime_error);
    EXPECT_THROW(f.graph.add_memlet(x, t, [](const graph::Edge&) -> std::unique_ptr<Memlet> {
        throw std::runtime_error("no memlet");
    }),
                 std::runtime_error);
    EXPECT_EQ(ids(f.graph.nodes()), (std::vector<std::uint64_t>{1, 2}));
    EXPECT_EQ(f.graph.in_degree(t), 1u);

    f.graph.remove_memlet(m);
    f.graph.remove_node(x);
    EXPECT_EQ(ids(f.graph.nodes()), (std::vector<std::uint64_t>{2}));
}

// x -> t1 -> y -> t2 -> x: t1's part moves to another graph with its objects and ids, y
// (which t2 still reads) is copied; a moving node that keeps a memlet here is refused.
TEST(DataFlowGraph, APartMovesWithItsObjectsAndCopiesWhatStaysInUse) {
    F f;
    auto& x = f.access("x");
    auto& t1 = f.tasklet(assign, {"_in"});
    auto& y = f.access("y");
    auto& t2 = f.tasklet(assign, {"_in"});
    auto& x2 = f.access("x");
    auto& into_t1 = f.read(x, t1, "_in");
    auto& out_of_t1 = f.write(t1, y);
    f.read(y, t2, "_in");
    f.write(t2, x2);
    DataFlowFixture other;
    std::uint64_t next = 100;
    const auto copy_id = [&] { return next++; };
    const auto is_y = [&](const DataFlowNode& node) { return &node == &y; };

    // t1 without the memlet into it, and a memlet without its ends.
    expect_invalid([&] { f.graph.move_part(other.graph, {&t1, &y}, {&out_of_t1}, is_y, copy_id); },
                   "DataFlowGraph: A moving node would leave a memlet behind.");
    expect_invalid([&] { f.graph.move_part(other.graph, {&x}, {&into_t1}, is_y, copy_id); },
                   "DataFlowGraph: A memlet moves without its ends.");
    EXPECT_EQ(ids(f.graph.nodes()), (std::vector<std::uint64_t>{1, 2, 3, 4, 5}));
    EXPECT_EQ(next, 100u);

    // Given out of order, they arrive in the graph's order.
    f.graph.move_part(other.graph, {&y, &t1, &x}, {&out_of_t1, &into_t1}, is_y, copy_id);
    EXPECT_EQ(ids(f.graph.nodes()), (std::vector<std::uint64_t>{3, 4, 5}));
    EXPECT_EQ(ids(f.graph.edges()), (std::vector<std::uint64_t>{8, 9}));
    EXPECT_EQ(ids(other.graph.nodes()), (std::vector<std::uint64_t>{1, 2, 100}));
    EXPECT_EQ(ids(other.graph.edges()), (std::vector<std::uint64_t>{6, 7}));
    EXPECT_EQ(&t1.get_parent(), &other.graph);
    EXPECT_EQ(&into_t1.get_parent(), &other.graph);
    EXPECT_EQ(&into_t1.dst(), &t1);
    EXPECT_NE(&out_of_t1.dst(), &y);
    EXPECT_EQ(&y.get_parent(), &f.graph);
    EXPECT_EQ(f.graph.in_degree(y), 0u);
    EXPECT_EQ(other.graph.in_degree(out_of_t1.dst()), 1u);
    EXPECT_NO_THROW(f.graph.validate(f.function));
    EXPECT_NO_THROW(other.graph.validate(f.function));
}

// A, B -> T -> C, A and B read nowhere else: clearing C removes everything.
struct ClearFixture : F {
    AccessNode& a = access("x");
    AccessNode& b = access("y");
    Tasklet& t = tasklet(fp_add, {"_in1", "_in2"});
    AccessNode& c = access("n");
    ClearFixture() {
        read(a, t, "_in1");
        read(b, t, "_in2");
        write(t, c);
    }
    std::vector<std::uint64_t> left() const { return ids(graph.nodes()); }
};

TEST(DataFlowGraph, ClearAccessNodeRemovesItsProducers) {
    {
        ClearFixture f;
        f.graph.clear_node(f.c);
        EXPECT_TRUE(f.graph.nodes().empty());
        EXPECT_TRUE(f.graph.edges().empty());
    }
    {
        // C is read later: it stays with that memlet, without its producers.
        ClearFixture f;
        auto& reader = f.tasklet(fp_neg, {"_in"});
        f.read(f.c, reader, "_in");
        f.graph.clear_node(f.c);
        EXPECT_EQ(f.left(), (std::vector<std::uint64_t>{4, 8}));
        EXPECT_EQ(f.graph.out_degree(f.c), 1u);
    }
    {
        // A is also read elsewhere: it stays with that memlet.
        ClearFixture f;
        auto& other = f.tasklet(fp_neg, {"_in"});
        f.read(f.a, other, "_in");
        f.graph.clear_node(f.c);
        EXPECT_EQ(f.left(), (std::vector<std::uint64_t>{1, 8}));
        EXPECT_EQ(f.graph.out_degree(f.a), 1u);
    }
    {
        // A tasklet reading one access node through two connectors queues it twice.
        F f;
        auto& a = f.access("x");
        auto& t = f.tasklet(fp_mul, {"_in1", "_in2"});
        auto& c = f.access("y");
        f.read(a, t, "_in1");
        f.read(a, t, "_in2");
        f.write(t, c);
        f.graph.clear_node(c);
        EXPECT_TRUE(f.graph.nodes().empty());
    }
}

// L writes X through one output and Y through another; clearing X must not leave L's memlet
// to Y without a source.
TEST(DataFlowGraph, ClearAccessNodeKeepsAProducerThatFeedsOthers) {
    F f;
    auto& in = f.access("n");
    auto& l = f.library("Test", {"_o1", "_o2"}, {"_in"});
    auto& x = f.access("x");
    auto& y = f.access("y");
    f.read(in, l, "_in", F::i32());
    f.write(l, x, "_o1");
    auto& to_y = f.write(l, y, "_o2");

    f.graph.clear_node(x);
    EXPECT_EQ(ids(f.graph.nodes()), (std::vector<std::uint64_t>{1, 2, 4}));
    EXPECT_EQ(ids(f.graph.out_edges(l)), (std::vector<std::uint64_t>{to_y.element_id()}));
    EXPECT_EQ(f.graph.in_degree(l), 1u);
    for (const Memlet& memlet : f.graph.edges()) {
        EXPECT_EQ(&memlet.src().get_parent(), &f.graph);
        EXPECT_EQ(&memlet.dst().get_parent(), &f.graph);
    }
    EXPECT_NO_THROW(f.graph.validate(f.function));
}

TEST(DataFlowGraph, ClearCodeNodeRemovesNeighboursLeftAlone) {
    {
        // T reads A (nothing else) and writes B, which is read later: T and A go.
        F f;
        auto& a = f.access("x");
        auto& t = f.tasklet(assign, {"_in"});
        auto& b = f.access("y");
        f.read(a, t, "_in");
        f.write(t, b);
        f.read(b, f.tasklet(fp_neg, {"_in"}), "_in");
        f.graph.clear_node(t);
        EXPECT_EQ(ids(f.graph.nodes()), (std::vector<std::uint64_t>{3, 6}));
    }
    {
        // A library node with two outputs and an access node feeding two of its inputs.
        F f;
        auto& a = f.access("x");
        auto& l = f.library("Test", {"_o1", "_o2"}, {"_i1", "_i2"});
        f.read(a, l, "_i1");
        f.read(a, l, "_i2");
        f.write(l, f.access("y"), "_o1");
        f.write(l, f.access("n"), "_o2");
        f.graph.clear_node(l);
        EXPECT_TRUE(f.graph.nodes().empty());
        EXPECT_TRUE(f.graph.edges().empty());
    }
}

TEST(DataFlowGraph, ParentIsSetByTheOwner) {
    F f;
    struct Owner : Element {
        Owner() : Element(4, DebugInfo()) {}
        void validate(const Function&) const override {}
        void replace(symbolic::Expression, symbolic::Expression) override {}
    } owner;
    f.graph.set_parent(&owner);
    EXPECT_EQ(f.graph.get_parent(), &owner);
    const DataFlowGraph& g = f.graph;
    EXPECT_EQ(g.get_parent()->element_id(), 4u);
}

} // namespace
} // namespace velk
