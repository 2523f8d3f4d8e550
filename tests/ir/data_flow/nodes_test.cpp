/*
 * Checks the nodes themselves: renaming through replace, cloning into a second graph, connector
 * lookups on code nodes and the defaults of a library node. Clones are made inside add_node
 * callbacks, because a node needs a vertex of the graph it joins and that graph supplies it. Most
 * cases need no validation, so they can use names the fixture never declares.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "ir/data_flow/data_flow_fixture.h"
#include "ir/exceptions.h"

namespace velk {
namespace {

using namespace data_flow;
using test_support::DataFlowFixture;
using test_support::sym;
using types::PrimitiveType;

using F = DataFlowFixture;

TEST(AccessNode, ReplaceRenamesOnlyBetweenSymbols) {
    F f;
    auto& a = f.access("a");
    auto& other = f.access("c");
    auto& constant = f.constant("a", F::f64());

    // An access node stores a name, not an expression, so it cannot hold a + 1 and keeps "a". The
    // next call is ignored too, since the integer 1 names nothing to rename.
    a.replace(sym("a"), symbolic::add(sym("a"), symbolic::one()));
    EXPECT_EQ(a.data(), "a");
    a.replace(symbolic::integer(1), sym("b"));
    EXPECT_EQ(a.data(), "a");

    // Going through the graph reaches all three nodes. The constant is renamed as well, because
    // its literal is the text "a".
    f.graph.replace(sym("a"), sym("b"));
    EXPECT_EQ(a.data(), "b");
    EXPECT_EQ(other.data(), "c");
    EXPECT_EQ(constant.data(), "b");
}

TEST(AccessNode, MemletKindsAreComparedPerDirection) {
    F f;
    // y is written through a pointer and read by value: one kind per direction is fine.
    auto& y = f.access("y");
    // The "deref" destination makes this memlet Dereference_Src, while the read of y below is
    // Computational.
    f.memlet(f.access("p"), "void", y, "deref", {symbolic::zero()}, F::ptr(F::f64()));
    auto& t = f.tasklet(assign, {"_in"});
    f.read(y, t, "_in");
    f.write(t, f.access("x"));
    EXPECT_NO_THROW(f.graph.validate(f.function));
}

TEST(DataFlowNode, ClonesCopyEverythingButIdentity) {
    F f;
    DebugInfo where("f.py", 3, 1, 3, 9);
    // Added directly to give the node a debug location; the explicit id 7 leaves the fixture's
    // counter at 1 for the constant.
    auto& access = f.graph.add_node<AccessNode>(7, where, "x");
    auto& constant = f.constant("2", F::i32());
    auto& tasklet = f.tasklet(fp_fma, {"a", "b", "c"}, "r");
    auto& library = f.library("Test", {"o"}, {"i"});

    data_flow::DataFlowGraph other;
    // add_node returns the base class here, and the cast is valid because a clone has the class of
    // its source.
    auto& access_copy = static_cast<AccessNode&>(other.add_node(
        [&](graph::Vertex v) { return access.clone(100, v, other); }));
    EXPECT_EQ(access_copy.element_id(), 100u);
    EXPECT_EQ(access_copy.data(), "x");
    EXPECT_EQ(access_copy.debug_info().start_line(), 3u);
    EXPECT_EQ(&access_copy.get_parent(), &other);
    EXPECT_NE(access_copy.vertex(), access.vertex());

    auto& constant_copy = static_cast<ConstantNode&>(
        other.add_node([&](graph::Vertex v) { return constant.clone(101, v, other); }));
    EXPECT_EQ(constant_copy.data(), "2");
    EXPECT_TRUE(constant_copy.type() == F::i32());
    // Equal types at different addresses show that the clone owns its type and does not share the
    // original's.
    EXPECT_NE(&constant_copy.type(), &constant.type());

    auto& tasklet_copy = static_cast<Tasklet&>(
        other.add_node([&](graph::Vertex v) { return tasklet.clone(102, v, other); }));
    EXPECT_EQ(tasklet_copy.code(), fp_fma);
    EXPECT_EQ(tasklet_copy.output(), "r");
    EXPECT_EQ(tasklet_copy.inputs(), (std::vector<std::string>{"a", "b", "c"}));

    auto& library_copy = static_cast<LibraryNode&>(
        other.add_node([&](graph::Vertex v) { return library.clone(103, v, other); }));
    EXPECT_EQ(library_copy.code().value(), "Test");
    EXPECT_EQ(library_copy.outputs(), std::vector<std::string>{"o"});

    // A tasklet whose output list was emptied cannot be cloned.
    tasklet.outputs().clear();
    EXPECT_THROW(other.add_node([&](graph::Vertex v) { return tasklet.clone(104, v, other); }),
                 std::out_of_range);
    // The failed clone threw inside add_node, so this query also checks that the target graph
    // still answers for its earlier nodes.
    EXPECT_EQ(other.in_degree(access_copy), 0u);
}

TEST(CodeNode, ConstantInputsAndConnectorBounds) {
    F f;
    auto& t = f.tasklet(fp_add, {"_in1", "_in2"});
    f.read(f.access("x"), t, "_in1");
    f.read(f.constant("1.0", F::f64()), t, "_in2");
    // The argument is a position in the input list: 0 is "_in1", fed by an access node, and 1 is
    // "_in2", fed by a constant. With two inputs and one output, input 2 and output 1 are the
    // first positions out of range.
    EXPECT_FALSE(t.has_constant_input(0));
    EXPECT_TRUE(t.has_constant_input(1));
    EXPECT_EQ(t.input(1), "_in2");
    EXPECT_EQ(t.output(0), "_out");
    EXPECT_THROW(t.has_constant_input(2), std::out_of_range);
    EXPECT_THROW(t.input(2), std::out_of_range);
    EXPECT_THROW(t.output(1), std::out_of_range);

    // A valid position without a memlet yields false and does not throw.
    auto& unfed = f.tasklet(assign, {"_in"});
    EXPECT_FALSE(unfed.has_constant_input(0));
}

TEST(LibraryNode, DefaultsOfTheBase) {
    F f;
    auto& barrier = f.library("barrier_local", {}, {});
    EXPECT_EQ(barrier.toStr(), "barrier_local");
    EXPECT_TRUE(barrier.flop().is_null());
    EXPECT_FALSE(barrier.side_effect());
    EXPECT_EQ(barrier.implementation_type().value(), "");
    // The accessor returns a reference, so assigning to it changes the node.
    barrier.implementation_type() = ImplementationType_BLAS;
    EXPECT_EQ(barrier.implementation_type().value(), "BLAS");
}

} // namespace
} // namespace velk
