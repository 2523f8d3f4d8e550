/*
 * Drives VELKBuilder directly and checks the graph it leaves: element ids, edges, degrees and the
 * text of the errors it throws. States, edges and data-flow nodes draw their ids from one counter
 * per machine, so many expectations are exact numbers that change once a method creates its
 * elements in another order. describe_edges turns a machine's edges into lines of text for
 * comparing whole graphs. Several tests also pin down what is left after a call has thrown,
 * because a composite call such as add_loop keeps what it had already added.
 */
#include "builder/velk_builder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "builder/builder_fixture.h"
#include "ir/exceptions.h"
#include "types/array.h"
#include "types/pointer.h"
#include "types/reference.h"
#include "support/expect_error.h"

namespace velk::builder {
namespace {

using velk::test_support::expect_invalid;

namespace cf = control_flow;
using test_support::sym;
using types::PrimitiveType;
using types::Scalar;

// "id: src->dst condition {assignments}" for every edge, by id.
std::vector<std::string> describe_edges(const VELK& velk) {
    std::vector<const cf::InterstateEdge*> edges;
    // The pointers refer to the machine's own edges, so they hold only while the graph is left
    // unchanged.
    for (const auto& e : velk.edges()) edges.push_back(&e);
    std::sort(edges.begin(), edges.end(),
              [](auto* a, auto* b) { return a->element_id() < b->element_id(); });
    std::vector<std::string> lines;
    for (const auto* e : edges) {
        std::string line = std::to_string(e->element_id()) + ": " +
                           std::to_string(e->src().element_id()) + "->" +
                           std::to_string(e->dst().element_id()) + " " +
                           e->condition()->__str__();
        for (const auto* a : sorted_assignments(e->assignments())) {
            line += " {" + a->first->get_name() + " = " + a->second->__str__() + "}";
        }
        lines.push_back(line);
    }
    return lines;
}

std::size_t state_count(const VELK& velk) {
    auto states = velk.states();
    return std::distance(states.begin(), states.end());
}

// The containers cover the kinds of type that edge checks tell apart: integers, a double, a
// pointer, an array, and references to an integer, a double and a pointer. They use up no element
// ids, so the first state a test adds gets id 1.
class VELKBuilderTest : public ::testing::Test {
protected:
    VELKBuilderTest() : builder("f", FunctionType_CPU) {
        builder.add_container("i", Scalar(PrimitiveType::Int64));
        builder.add_container("x", Scalar(PrimitiveType::Int64));
        builder.add_container("N", Scalar(PrimitiveType::Int64), true);
        builder.add_container("d", Scalar(PrimitiveType::Double));
        builder.add_container("p", types::Pointer(Scalar(PrimitiveType::Double)));
        builder.add_container("A", types::Array(Scalar(PrimitiveType::Double), sym("N")));
        builder.add_container("ri", codegen::Reference(Scalar(PrimitiveType::Int64)));
        builder.add_container("rd", codegen::Reference(Scalar(PrimitiveType::Double)));
        builder.add_container("rp", codegen::Reference(types::Pointer()));
    }

    VELK& velk() { return builder.subject(); }

    VELKBuilder builder;
};

// The loop shape and its ids, with k the number of out-edges the state had: k = 0 leaves the
// exit without successors; k = 2 hands both former edges, assignments included, to the exit.
TEST_F(VELKBuilderTest, LoopIds) {
    struct Case {
        int k;
        std::vector<std::string> edges;
    };
    // For k = 0, state 2 tests the condition once before the loop. If it fails, control goes
    // through 5 to the exit 4; otherwise it passes 8 and the body 10 to 12. The update i = 1 + i
    // sits on the edge from 10 to 12, and 12 tests again, going back to 8 or out to 4. The body
    // therefore runs only after a test that held, and the initial assignment sits on the edge into
    // 2.
    const std::vector<Case> cases = {
        {0,
         {"3: 1->2 True {i = 0}", "6: 2->5 N <= i", "7: 5->4 True", "9: 2->8 i < N",
          "11: 8->10 True", "13: 10->12 True {i = 1 + i}", "14: 12->8 i < N",
          "15: 12->4 N <= i"}},
        {2,
         {"9: 1->6 True {i = 0}", "11: 10->2 x < 0 {x = 1}", "12: 10->3 0 <= x",
          "14: 6->13 N <= i", "15: 13->10 True", "17: 6->16 i < N", "19: 16->18 True",
          "21: 18->20 True {i = 1 + i}", "22: 20->16 i < N", "23: 20->10 N <= i"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.k);
        VELKBuilder b("f", FunctionType_CPU);
        b.add_container("i", Scalar(PrimitiveType::Int64));
        b.add_container("x", Scalar(PrimitiveType::Int64));
        b.add_container("N", Scalar(PrimitiveType::Int64), true);
        auto& s = b.add_state(true);
        if (c.k == 2) {
            auto& t1 = b.add_return_state("x");
            auto& t2 = b.add_return_state("");
            b.add_edge(s, t1, {{sym("x"), symbolic::one()}},
                       symbolic::Lt(sym("x"), symbolic::zero()));
            b.add_edge(s, t2, symbolic::Ge(sym("x"), symbolic::zero()));
        }
        // The first id that add_loop will hand out: 2 for k = 0, and 6 for k = 2, where three
        // states and two edges come first.
        std::uint64_t n = b.subject().element_counter() + 1;
        auto [entry, body, exit] = b.add_loop(s, sym("i"), symbolic::zero(),
                                              symbolic::Lt(sym("i"), sym("N")),
                                              symbolic::add(sym("i"), symbolic::one()));
        // The loop itself uses 14 ids, for 6 states and 8 edges. Each former out-edge costs two
        // more, as it moves first to the entry and then on to the exit. For k = 2 that is 5 + 4 +
        // 14 = 23, the id of the last edge.
        EXPECT_EQ(b.subject().element_counter(), n - 1 + 2 * c.k + 14);
        EXPECT_EQ(entry.element_id(), n);
        EXPECT_EQ(exit.element_id(), n + c.k + 2);
        // For k = 2 the body gets 6 + 4 + 8 = 18, the state that the update edge 21 leaves.
        EXPECT_EQ(body.element_id(), n + 2 * c.k + 8);
        EXPECT_EQ(&b.subject().start_state(), &s);
        EXPECT_EQ(b.subject().out_degree(exit), static_cast<std::uint64_t>(c.k));
        EXPECT_EQ(describe_edges(b.subject()), c.edges);
    }
}

TEST_F(VELKBuilderTest, LoopOverNonIntegerFailsAtUpdateEdge) {
    auto& s = builder.add_state(true);
    expect_invalid(
        [&] {
            builder.add_loop(s, sym("d"), symbolic::zero(), symbolic::Lt(sym("d"), sym("N")),
                             symbolic::add(sym("d"), symbolic::one()));
        },
        "Assignment - LHS: must be integer type");
    // Nothing is rolled back. The 7 states are s and the loop's six; the 5 edges are those made
    // before the update edge, among them the one that sets d to 0, which is not refused.
    EXPECT_EQ(state_count(velk()), 7u);
    EXPECT_EQ(describe_edges(velk()).size(), 5u);
}

// Moved edges keep condition and assignments, take new ids and lose their debug information.
TEST_F(VELKBuilderTest, InsertedStatesTakeOverEdges) {
    auto& a = builder.add_state(true);
    auto& b = builder.add_state();
    auto& c = builder.add_return_state("");
    DebugInfo where("f.py", "f", 3, 1, 3, 9);
    builder.add_edge(a, b, {{sym("x"), symbolic::zero()}}, symbolic::Lt(sym("x"), sym("N")),
                     where);
    builder.add_edge(b, c, {{sym("i"), sym("x")}}, where);

    // The flag differs between the two calls. For add_state_before it says whether the new state
    // becomes the start state, and the edge to b is made even with false. For add_state_after it
    // says whether the old state is connected to the new one.
    auto& before = builder.add_state_before(b, false);  // 6; moved edge 7; edge to b 8
    auto& after = builder.add_state_after(b, true);     // 9; moved edge 10; edge from b 11
    EXPECT_EQ(before.element_id(), 6u);
    EXPECT_EQ(after.element_id(), 9u);
    EXPECT_EQ(describe_edges(velk()),
              (std::vector<std::string>{"7: 1->6 x < N {x = 0}", "8: 6->2 True",
                                        "10: 9->3 True {i = x}", "11: 2->9 True"}));
    // Both original edges carried debug information, so this covers the moved edges as well as the
    // new connecting ones.
    for (const auto& e : velk().edges()) EXPECT_FALSE(e.debug_info().has());
    EXPECT_EQ(&velk().start_state(), &a);

    auto& first = builder.add_state_before(a, true);
    EXPECT_EQ(&velk().start_state(), &first);

    // A self-loop becomes the round trip through the new state.
    auto& loop = builder.add_state();
    builder.add_edge(loop, loop, symbolic::Lt(sym("x"), sym("N")));
    // The self-loop is an out-edge of loop, so it moves to next and still ends at loop; the
    // connecting edge then leads from loop to next.
    auto& next = builder.add_state_after(loop, true);
    EXPECT_TRUE(velk().is_adjacent(loop, next));
    EXPECT_TRUE(velk().is_adjacent(next, loop));
    EXPECT_EQ(velk().out_degree(next), 1u);

    // Without connecting, the state is left without successors and one id is used.
    auto counter = velk().element_counter();
    // The return state c has no out-edges to move, so the new state's own id is the only one used.
    auto& loose = builder.add_state_after(c, false);
    EXPECT_EQ(velk().element_counter(), counter + 1);
    EXPECT_EQ(velk().in_degree(loose), 0u);
}

// Removing an edge leaves the other edges of both its ends in their order.
TEST_F(VELKBuilderTest, RemovedEdgeLeavesTheOthersInOrder) {
    auto& a = builder.add_state(true);
    auto& b = builder.add_state();
    std::vector<const cf::InterstateEdge*> added;
    for (int k = 0; k < 4; ++k) {
        // Parallel edges between the same two states are allowed. With a and b as 1 and 2, these
        // get ids 3 to 6.
        added.push_back(&builder.add_edge(a, b, symbolic::Lt(sym("x"), symbolic::integer(k))));
    }
    auto ids = [](auto range) {
        std::vector<std::uint64_t> result;
        for (const auto& e : range) result.push_back(e.element_id());
        return result;
    };
    // Removes ids 4 and 6. The pointers to the removed edges must not be used after this.
    builder.remove_edge(*added[1]);
    builder.remove_edge(*added[3]);
    EXPECT_EQ(ids(velk().out_edges(a)), (std::vector<std::uint64_t>{3, 5}));
    EXPECT_EQ(ids(velk().in_edges(b)), (std::vector<std::uint64_t>{3, 5}));
    builder.add_edge(a, b);
    // The new edge gets 7: ids of removed edges are not handed out again.
    EXPECT_EQ(ids(velk().out_edges(a)), (std::vector<std::uint64_t>{3, 5, 7}));
    EXPECT_EQ(ids(velk().edges()), (std::vector<std::uint64_t>{3, 5, 7}));

    VELKBuilder other("g", FunctionType_CPU);
    auto& s = other.add_state(true);
    const auto& foreign = other.add_edge(s, s);
    // An edge of another machine is refused, and that machine keeps it.
    EXPECT_THROW(builder.remove_edge(foreign), std::out_of_range);
    EXPECT_EQ(other.subject().out_degree(s), 1u);
}

// The builder admits references to integer scalars; the machine's validation does not.
TEST_F(VELKBuilderTest, EdgeAdmission) {
    auto t = symbolic::__true__();
    struct Case {
        const char* name;
        cf::Assignments assignments;
        symbolic::Condition condition;
        std::string message;
    };
    // An empty message marks a case that must be accepted. A pointer may be read or compared but
    // not assigned, a double may be compared but neither assigned nor read in an assignment, and
    // an array may not be used in any of these ways.
    const std::vector<Case> cases = {
        {"reference to integer", {{sym("ri"), sym("ri")}}, t, ""},
        {"reads pointer", {{sym("i"), sym("p")}}, symbolic::Eq(sym("p"), symbolic::zero()), ""},
        {"float condition", {}, symbolic::Lt(sym("d"), symbolic::zero()), ""},
        {"double target", {{sym("d"), symbolic::zero()}}, t,
         "Assignment - LHS: must be integer type"},
        {"reference to double", {{sym("rd"), symbolic::zero()}}, t,
         "Assignment - LHS: must be integer type"},
        {"reference to pointer", {{sym("rp"), symbolic::zero()}}, t,
         "Assignment - LHS: must be a reference to a scalar type"},
        {"pointer target", {{sym("p"), symbolic::zero()}}, t,
         "Assignment - LHS: must be scalar type or a reference thereof"},
        {"reads double", {{sym("i"), sym("d")}}, t,
         "Assignment - RHS: must evaluate to integer type"},
        {"reads reference to pointer", {{sym("i"), sym("rp")}}, t,
         "Assignment - RHS: must be a reference to a scalar type"},
        {"reads array", {{sym("i"), sym("A")}}, t,
         "Assignment - RHS: must evaluate to scalar, reference or pointer type"},
        {"array condition", {}, symbolic::Lt(sym("A"), symbolic::zero()),
         "Condition: must be integer type or pointer type"},
        {"unknown symbol", {{sym("q"), symbolic::zero()}}, t, "Type: Container q not found"},
    };
    auto& a = builder.add_state(true);
    auto& b = builder.add_state();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Taken anew for each case, since the accepted ones add edges between the same two states.
        auto counter = velk().element_counter();
        auto edges = velk().out_degree(a);
        if (c.message.empty()) {
            EXPECT_NO_THROW(builder.add_edge(a, b, c.assignments, c.condition));
        } else {
            expect_invalid([&] { builder.add_edge(a, b, c.assignments, c.condition); },
                           c.message);
            // A refused edge uses up no id and leaves the graph as it was.
            EXPECT_EQ(velk().element_counter(), counter);
            EXPECT_EQ(velk().out_degree(a), edges);
        }
    }
    auto& r = builder.add_return_state("");
    expect_invalid([&] { builder.add_edge(r, a); }, "Cannot add edge from ReturnState");
}

TEST_F(VELKBuilderTest, ReturnStateAfter) {
    auto& a = builder.add_state(true);
    auto counter = velk().element_counter();
    auto& r = builder.add_constant_return_state_after(a, "1", Scalar(PrimitiveType::Int64));
    // One id goes to the return state and one to the edge from a.
    EXPECT_EQ(velk().element_counter(), counter + 2);
    EXPECT_TRUE(r.is_constant());
    EXPECT_EQ(&velk().edge(a, r), &*velk().out_edges(a).begin());

    // With successors, moving the first edge off the return state fails; the state stays.
    auto& b = builder.add_state();
    auto& c = builder.add_state();
    builder.add_edge(b, c);
    // Inserting after b means moving b's edge to c so that it starts at the new state, which a
    // return state does not allow.
    expect_invalid([&] { builder.add_return_state_after(b, "x"); },
                   "Cannot add edge from ReturnState");
    // The five are a, r, b, c and the return state left by the failed call. It is not connected,
    // and b keeps its one edge to c.
    EXPECT_EQ(state_count(velk()), 5u);
    EXPECT_TRUE(velk().is_adjacent(b, c));
    EXPECT_EQ(velk().out_degree(b), 1u);
}

TEST_F(VELKBuilderTest, DataFlowOfState) {
    auto& s = builder.add_state(true);
    EXPECT_EQ(s.dataflow().get_parent(), &s);
    auto& src = builder.add_access(s, "A");
    auto& tasklet = builder.add_tasklet(s, data_flow::assign, "_out", {"_in"});
    auto& dst = builder.add_access(s, "d");
    // The index i picks one element, but the base type stays that of the whole array.
    auto& in = builder.add_computational_memlet(s, src, tasklet, "_in", {sym("i")});
    auto& out = builder.add_computational_memlet(s, tasklet, "_out", dst, {});
    EXPECT_EQ(in.element_id(), 5u);
    EXPECT_EQ(in.src_conn(), "void");
    EXPECT_TRUE(in.base_type().equals(*velk().containers().at("A")));
    EXPECT_TRUE(out.base_type().equals(Scalar(PrimitiveType::Double)));
    // Without an index the memlet would carry all of A, which is not a scalar.
    expect_invalid([&] { builder.add_computational_memlet(s, src, tasklet, "_in", {}); },
                   "Computational memlet must have a scalar type");

    auto& p = builder.add_access(s, "p");
    // Passing true reads through p into dst, and false writes dst through p. The "deref" connector
    // is on the end that is not p.
    auto& read = builder.add_dereference_memlet(s, p, dst, true, velk().type("p"));
    auto& write = builder.add_dereference_memlet(s, dst, p, false, velk().type("p"));
    EXPECT_EQ(read.src_conn() + ">" + read.dst_conn(), "void>deref");
    EXPECT_EQ(write.src_conn() + ">" + write.dst_conn(), "deref>void");
    // The caller passes no subset; the builder supplies the single index 0. The size must be
    // asserted before the element is read.
    ASSERT_EQ(read.subset().size(), 1u);
    EXPECT_TRUE(symbolic::eq(read.subset()[0], symbolic::zero()));
}

TEST_F(VELKBuilderTest, RenameContainer) {
    auto& s = builder.add_state(true);
    auto& r = builder.add_return_state("x");
    auto& access = builder.add_access(s, "x");
    // Uses x as assignment target, inside the assigned value and in the condition, so the rename
    // has to reach all three places on an edge.
    auto& e = builder.add_edge(s, r, {{sym("x"), symbolic::add(sym("x"), sym("i"))}},
                               symbolic::Lt(sym("x"), sym("N")));
    builder.rename_container("x", "y");

    // The references taken before the rename are still used here, so the elements are changed in
    // place, not replaced.
    EXPECT_EQ(access.data(), "y");
    EXPECT_EQ(r.data(), "y");
    EXPECT_TRUE(symbolic::eq(e.condition(), symbolic::Lt(sym("y"), sym("N"))));
    ASSERT_EQ(e.assignments().count(sym("y")), 1u);
    EXPECT_TRUE(symbolic::eq(e.assignments().at(sym("y")), symbolic::add(sym("y"), sym("i"))));
    EXPECT_TRUE(velk().exists("y"));
    EXPECT_FALSE(velk().exists("x"));
}

TEST_F(VELKBuilderTest, MoveHandsOutTheFunction) {
    builder.add_state(true);
    auto function = builder.move();
    // After the first move the builder holds no function: a second move gives null, while subject
    // throws because it has nothing to refer to.
    ASSERT_NE(function, nullptr);
    EXPECT_EQ(function->name(), "f");
    EXPECT_EQ(builder.move(), nullptr);
    expect_invalid([&] { builder.subject(); }, "VELKBuilder: the function has been moved out");
}

}  // namespace
}  // namespace velk::builder
