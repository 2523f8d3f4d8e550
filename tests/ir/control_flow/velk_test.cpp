/*
 * Tests the state machine built by VELKBuilder: its dot text, edge queries, validation rules,
 * symbol replacement, dominator trees, back edges and simple paths. The fixture supplies a builder
 * with containers of several types, and each test adds its own states and edges before querying
 * the machine through velk(). Building and validating are separate steps, so several tests build a
 * machine that the builder accepts and validate() then refuses.
 */
#include <gtest/gtest.h>

#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "builder/velk_builder.h"
#include "ir/exceptions.h"
#include "ir/velk.h"
#include "support/forced_condition.h"
#include "types/pointer.h"
#include "types/reference.h"
#include "types/scalar.h"
#include "support/expect_error.h"

namespace velk {
namespace {

using velk::test_support::expect_invalid;

namespace cf = control_flow;
using symbolic::symbol;
using types::PrimitiveType;
using types::Scalar;

std::string dot(const VELK& velk) {
    std::ostringstream out;
    velk.as_dot(out);
    return out.str();
}

// The containers cover the kinds that the edge rules tell apart: 64-bit and 32-bit integers, a
// float, a pointer and a reference. No state exists yet, so each test chooses its own start state.
class VELKTest : public ::testing::Test {
protected:
    VELKTest() : builder("f", FunctionType_CPU) {
        builder.add_container("i", Scalar(PrimitiveType::Int64));
        builder.add_container("n", Scalar(PrimitiveType::Int32));
        builder.add_container("x", Scalar(PrimitiveType::Int64));
        builder.add_container("d", Scalar(PrimitiveType::Float));
        builder.add_container("p", types::Pointer(Scalar(PrimitiveType::Double)));
        builder.add_container("r", codegen::Reference(Scalar(PrimitiveType::Int64)));
    }

    // Returns the machine the builder is working on, so later changes through the builder show up
    // in it.
    VELK& velk() { return builder.subject(); }

    builder::VELKBuilder builder;
};

// A machine without states has no start state to ask for, yet it validates and prints as an empty
// graph.
TEST_F(VELKTest, EmptyMachine) {
    expect_invalid([&] { velk().start_state(); }, "Start state not set");
    expect_invalid([&] { velk().back_edges(); }, "Start state not set");
    EXPECT_NO_THROW(velk().validate());
    EXPECT_EQ(dot(velk()), "digraph VELK {\n}\n");
}

TEST_F(VELKTest, DotText) {
    builder.set_return_type(Scalar(PrimitiveType::Int64));  // returns i
    auto& s = builder.add_state(true);
    auto& a = builder.add_state();
    auto& r = builder.add_return_state("i");
    // The assignments are given with n first but printed with i first, so the text doesn't depend
    // on the order in the call. An edge without a condition prints "True".
    builder.add_edge(s, a, {{symbol("n"), symbolic::integer(4)}, {symbol("i"), symbolic::zero()}});
    builder.add_edge(a, a, {{symbol("i"), symbolic::add(symbol("i"), symbolic::one())}},
                     symbolic::Lt(symbol("i"), symbol("n")));
    // Ge(i, n) is held as n <= i, which is how it prints. With no assignments the label ends right
    // after the comma.
    builder.add_edge(a, r, symbolic::Ge(symbol("i"), symbol("n")));

    EXPECT_EQ(dot(velk()),
              "digraph VELK {\n"
              "  S1 [label=\"State 1\"];\n"
              "  S2 [label=\"State 2\"];\n"
              "  S3 [label=\"State 3\"];\n"
              "  S1 -> S2 [label=\"True,\\n{i = 0; n = 4}\"];\n"
              "  S2 -> S2 [label=\"i < n,\\n{i = 1 + i}\"];\n"
              "  S2 -> S3 [label=\"n <= i,\"];\n"
              "}\n");
    EXPECT_NO_THROW(velk().validate());
}

TEST_F(VELKTest, EdgeQueries) {
    auto& a = builder.add_state(true);
    auto& b = builder.add_state();
    auto& c = builder.add_return_state("");
    auto& first = builder.add_edge(a, b);
    // A second edge between the same two states is kept beside the first, not merged with it.
    auto& second = builder.add_edge(a, b, symbolic::Lt(symbol("i"), symbol("n")));
    builder.add_edge(b, c);

    EXPECT_EQ(second.element_id(), first.element_id() + 1);
    EXPECT_EQ(velk().out_degree(a), 2u);
    EXPECT_EQ(velk().in_degree(b), 2u);
    // With parallel edges, the lookup returns the one that was added first.
    EXPECT_EQ(&velk().edge(a, b), &first);
    EXPECT_TRUE(first.is_unconditional());
    EXPECT_FALSE(second.is_unconditional());
    EXPECT_TRUE(velk().is_adjacent(a, b));
    EXPECT_FALSE(velk().is_adjacent(b, a));
    // A missing edge is an error, not a null result; is_adjacent is the query that answers without
    // throwing.
    expect_invalid([&] { velk().edge(b, a); }, "Edge does not exist");

    // Only the edge passed in goes; its parallel stays and is what the lookup now finds. The
    // reference to the removed edge isn't used again.
    builder.remove_edge(first);
    EXPECT_EQ(&velk().edge(a, b), &second);
    EXPECT_EQ(velk().out_degree(a), 1u);

    std::vector<const cf::InterstateEdge*> out;
    for (const auto& e : velk().out_edges(a)) out.push_back(&e);
    EXPECT_EQ(out, std::vector<const cf::InterstateEdge*>{&second});
}

// The machine's own rules, stricter than the builder's: no references. Edges the builder
// would refuse are made directly.
TEST_F(VELKTest, EdgeValidation) {
    auto i = symbol("i");
    struct Case {
        const char* name;
        cf::Assignments assignments;
        symbolic::Condition condition;
        std::string message;
    };
    // An empty message marks an edge that must pass. The failing cases show that targets must be
    // integer scalars, while a right side may also read a pointer. A condition may read a float
    // but not a reference.
    const std::vector<Case> cases = {
        {"integer", {{i, symbolic::add(i, symbol("n"))}}, symbolic::__true__(), ""},
        {"reads a pointer", {{i, symbol("p")}}, symbolic::__true__(), ""},
        {"float condition", {}, symbolic::Lt(symbol("d"), symbolic::zero()), ""},
        {"float target", {{symbol("d"), i}}, symbolic::__true__(),
         "Assignment - LHS: must be integer type"},
        {"pointer target", {{symbol("p"), symbolic::zero()}}, symbolic::__true__(),
         "Assignment - LHS: must be scalar type"},
        {"reference target", {{symbol("r"), symbolic::zero()}}, symbolic::__true__(),
         "Assignment - LHS: must be scalar type"},
        {"reads a float", {{i, symbol("d")}}, symbolic::__true__(),
         "Assignment - RHS: must evaluate to integer type"},
        {"reads a reference", {{i, symbol("r")}}, symbolic::__true__(),
         "Assignment - RHS: must evaluate to integer or pointer type"},
        {"null condition", {}, symbolic::Condition(), "InterstateEdge: Condition cannot be null"},
        {"not a boolean", {},
         test_support::forced_condition(symbolic::Expression(i)),
         "InterstateEdge: Condition must be a boolean expression"},
        {"reference condition", {}, symbolic::Lt(symbol("r"), symbolic::zero()),
         "Condition: must be integer type or pointer type"},
    };
    auto& s = builder.add_state(true);
    auto& t = builder.add_return_state("");
    // Lends its graph descriptor and end states to the edges made by hand below. Those are never
    // added to the machine, so one bad case can't affect the next.
    auto& real = builder.add_edge(s, t);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Built without the builder, which would refuse some of these. The machine is passed to
        // validate() so that the edge can look up the containers its symbols name.
        cf::InterstateEdge edge(99, DebugInfo(), real.edge(), s, t, c.condition, c.assignments);
        if (c.message.empty()) {
            EXPECT_NO_THROW(edge.validate(velk()));
        } else {
            expect_invalid([&] { edge.validate(velk()); }, c.message);
        }
    }

    // What the builder admits, the machine may still refuse.
    builder.add_edge(s, t, {{symbol("r"), symbolic::zero()}});
    expect_invalid([&] { velk().validate(); }, "Assignment - LHS: must be scalar type");
}

TEST_F(VELKTest, TerminalAndReturnStates) {
    builder.set_return_type(Scalar(PrimitiveType::Int64));  // returns q, then 7
    auto& s = builder.add_state(true);
    // The builder doesn't check the name here; that no container is called q comes out only in
    // validation.
    auto& missing = builder.add_return_state("q");
    builder.add_edge(s, missing);
    expect_invalid([&] { velk().validate(); },
                   "Return node with data 'q' does not correspond to any container");

    // The rename gives the return state the container it lacked, so the same machine now
    // validates.
    builder.rename_container("i", "q");
    EXPECT_NO_THROW(velk().validate());

    // Only literals are taken; a literal naming a container needs a container named so.
    expect_invalid([&] { builder.add_constant_return_state("q", Scalar(PrimitiveType::Int64)); },
                   "Return constant q has non-integer scalar type");
    // The text "7" names no container, which is fine for a constant. No edge leads to this state,
    // and validation still accepts the machine.
    auto& constant = builder.add_constant_return_state("7", Scalar(PrimitiveType::Int64));
    EXPECT_TRUE(constant.is_constant());
    // No container can be named like a number literal.
    expect_invalid([&] { builder.add_container("7", Scalar(PrimitiveType::Int64)); },
                   "Container name 7 is not a plain identifier");
    EXPECT_NO_THROW(velk().validate());

    // A separate machine whose single state has no outgoing edge and is not a return state, so
    // control would end where nothing is returned.
    builder::VELKBuilder other("g", FunctionType_CPU);
    other.add_state(true);
    expect_invalid([&] { other.subject().validate(); }, "Terminal state is not a valid State");
}

TEST_F(VELKTest, ReplaceRenamesAssignedSymbols) {
    auto x = symbol("x");
    auto y = symbol("y");
    auto& s = builder.add_state(true);
    auto& t = builder.add_return_state("x");
    auto& e = builder.add_edge(s, t, {{x, symbolic::add(x, symbolic::one())}},
                               symbolic::Lt(x, symbolic::integer(10)));
    // Replacing on the edge covers its condition and both sides of its assignments. The return
    // state holds its name separately and needs its own call. y is no container of the fixture, so
    // the replacement doesn't require one.
    e.replace(x, y);
    t.replace(x, y);

    EXPECT_TRUE(symbolic::eq(e.condition(), symbolic::Lt(y, symbolic::integer(10))));
    ASSERT_EQ(e.assignments().size(), 1u);
    // The assignment is now filed under y. With the size of 1 checked above, this shows that the
    // old key x is gone.
    EXPECT_TRUE(symbolic::eq(e.assignments().at(y), symbolic::add(y, symbolic::one())));
    EXPECT_EQ(t.data(), "y");
}

// The graph is start to b, which branches to r1 and r2, plus a state that nothing reaches but that
// also leads to r1.
TEST_F(VELKTest, DominatorsAndPostDominators) {
    auto& start = builder.add_state(true);
    auto& b = builder.add_state();
    auto& unreached = builder.add_state();
    auto& r1 = builder.add_return_state("");
    auto& r2 = builder.add_return_state("");
    builder.add_edge(start, b);
    builder.add_edge(b, r1, symbolic::Lt(symbol("i"), symbol("n")));
    builder.add_edge(b, r2, symbolic::Ge(symbol("i"), symbol("n")));
    builder.add_edge(unreached, r1);

    auto dom = velk().dominator_tree();
    EXPECT_EQ(dom.at(&start), nullptr);
    EXPECT_EQ(dom.at(&b), &start);
    // Null stands for the root as well as for a state that can't be reached, so it doesn't tell
    // the two apart.
    EXPECT_EQ(dom.at(&unreached), nullptr);
    // r1 has two predecessors, but the unreached one doesn't count, which leaves b as its
    // immediate dominator.
    EXPECT_EQ(dom.at(&r1), &b);

    auto size = [&] {
        auto states = velk().states();
        auto edges = velk().edges();
        return std::pair(std::distance(states.begin(), states.end()),
                         std::distance(edges.begin(), edges.end()));
    };
    // Taken before the post-dominators are computed and compared afterwards: the call must leave
    // no extra state or edge in the machine.
    auto before = size();
    auto pdom = velk().post_dominator_tree();
    // All five states have an entry, the unreached one included.
    EXPECT_EQ(pdom.size(), 5u);
    EXPECT_EQ(pdom.at(&start), &b);
    // From b control may end in r1 or r2, so no single state lies on every way out and the entry
    // is null. Each path from start passes b first, hence the entry checked above.
    EXPECT_EQ(pdom.at(&b), nullptr);
    EXPECT_EQ(pdom.at(&r1), nullptr);
    EXPECT_EQ(pdom.at(&r2), nullptr);
    EXPECT_EQ(size(), before);
}

TEST_F(VELKTest, BackEdgesAndPaths) {
    auto& s = builder.add_state(true);
    auto& h = builder.add_state();
    auto& x = builder.add_return_state("");
    auto& into = builder.add_edge(s, h);
    auto& back = builder.add_edge(h, h, symbolic::Lt(symbol("i"), symbol("n")));
    auto& out = builder.add_edge(h, x, symbolic::Ge(symbol("i"), symbol("n")));

    // The edge from h to itself is the only one that closes a cycle. Lists hold pointers, so the
    // very same edge object is expected.
    EXPECT_EQ(velk().back_edges(), VELK::EdgeList{&back});
    auto paths = velk().all_simple_paths(s, x);
    ASSERT_EQ(paths.size(), 1u);
    // A simple path visits no state twice, so the loop at h is left out and a single path of two
    // edges remains, listed from s to x.
    EXPECT_EQ(paths[0], (VELK::EdgeList{&into, &out}));
}

}  // namespace
}  // namespace velk
