/*
 * Checks that reads of a symbol are replaced by the expression assigned to it, and that a read is
 * left alone where the expression would no longer have the same value. One table of small
 * functions serves two tests: the first compares shape, loop header and return value, the second
 * runs the entries marked as applied and compares results. The later tests each build one hazard,
 * such as reassignment in a loop, narrow containers, a taken address or a write in the same graph,
 * and mostly compare results before and after the pass. The last one repeats the pass through a
 * pipeline.
 */
#include "passes/symbol_propagation.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "pass_fixture.h"
#include "passes/pipeline.h"
#include "symbolic/special_functions.h"
#include "support/differential_test.h"

namespace velk::test_support {
namespace {

using passes::SymbolPropagation;

// void f(int64* A, int64 n, int64 m, int64 a, int64 b, int64 c) with int64 locals i, j, x,
// y, s; int32 locals z, h; an int8 local w; an int64 pointer p.
struct Fixture : PassFixture {
    // The container widths carry much of the meaning: x, y and s are as wide as the arguments,
    // while z, h and w are narrower, so storing an expression in them can change its value. p is
    // there to take the address of another container.
    Fixture() {
        arg("A", ptr(i64()));
        for (const char* name : {"n", "m", "a", "b", "c"}) arg(name, i64());
        for (const char* name : {"i", "j", "x", "y", "s"}) local(name, i64());
        local("z", i32());
        local("h", i32());
        local("w", scalar(types::PrimitiveType::Int8));
        local("p", ptr(i64()));
    }
    // Puts the assignments on a block with an empty graph, the form the pass reads definitions
    // from. Using assign instead writes the container by data flow, which the table's second case
    // shows is not taken as a definition.
    scf::Block& set(scf::Sequence& parent, const scf::Assignments& assignments) {
        return b.add_block(parent, assignments);
    }
    // Counts i up by one while it is below bound. The name in i must be a container the fixture
    // already has, and bound and init are parsed as expressions, so symbols in them are reads the
    // pass can replace.
    scf::For& loop(scf::Sequence& parent, const char* i, const std::string& bound,
                   const std::string& init = "0") {
        return b.add_for(parent, sym(i), symbolic::Lt(sym(i), ex(bound)), ex(init),
                         symbolic::add(sym(i), num(1)));
    }
    // A[index] = container.
    void store(scf::Sequence& parent, int index, const std::string& container) {
        // Reads the container through data flow and makes its value visible to the comparison of
        // results, since A is what the caller gets to see.
        assign(parent, "A[" + std::to_string(index) + "]", container);
    }
};

// The header of the first loop of a sequence.
std::string header(const scf::Sequence& sequence) {
    // Looks at the direct children and does not descend, so a loop inside a branch is not found.
    // With no loop the result is empty, which observe takes as a sign to leave out the separator.
    for (std::size_t k = 0; k < sequence.size(); ++k) {
        if (auto* loop = dynamic_cast<const scf::StructuredLoop*>(&sequence.at(k).first)) {
            return loop->init()->__str__() + "; " + loop->condition()->__str__() + "; " +
                   loop->update()->__str__();
        }
    }
    return "";
}

// applied is stated separately because a change need not show in the text: for x = 5 read by an
// addition, the shape is the same before and after, yet the run must return true.
struct Case {
    const char* name;
    std::function<void(Fixture&)> build;
    std::string after;  // shape, then " | " and the first loop's header when there is one
    bool applied;
};

// Adds the loop header to the shape, which prints a loop as its variable and body and would hide a
// replaced initial value.
std::string observe(const scf::Sequence& root) {
    const std::string loop = header(root);
    return loop.empty() ? shape(root) : shape(root) + " | " + loop;
}

// Built once and shared by two tests. Each build function gets its own new Fixture and captures
// nothing, so running the same entry twice gives the same function.
const std::vector<Case>& cases() {
    static const std::vector<Case> table = {
        {"i = 0 flows into the for init",
         [](Fixture& t) {
             // The loop over j starts at i, and i is known to be 0 there, so the header's first
             // part becomes 0.
             t.set(t.root, {{sym("i"), num(0)}});
             t.store(t.loop(t.root, "j", "n", "i").root(), 0, "j");
         },
         "[b {i = 0}, For j[BA]] | 0; j < n; 1 + j", true},
        {"x = x + 1 is never propagated",
         [](Fixture& t) {
             // The x on the right is the value before the assignment. With n = 4, x becomes 5 and
             // so does m; replacing the last read by x + 1 would give 6.
             t.assign(t.root, "x", "n");
             t.set(t.root, {{sym("x"), ex("x + 1")}});
             t.set(t.root, {{sym("m"), ex("x")}});
         },
         "[Bx, b {x = 1 + x}, b {m = x}]", false},
        {"x = n + 1; n = n + 1: the read receives n",
         [](Fixture& t) {
             // The old n is recovered from the new one as n - 1, which turns n + 1 into n. With n
             // = 4: x = 5, n = 5, and m = n = 5.
             t.set(t.root, {{sym("x"), ex("n + 1")}});
             t.set(t.root, {{sym("n"), ex("n + 1")}});
             t.set(t.root, {{sym("m"), ex("x")}});
         },
         "[b {x = 1 + n}, b {n = 1 + n}, b {m = n}]", true},
        {"n incremented twice: nothing",
         [](Fixture& t) {
             // Undoing one increment is not enough after two. With n = 4, x is 5 but n ends as 6,
             // so a read replaced by n would be off by one.
             t.set(t.root, {{sym("x"), ex("n + 1")}});
             t.set(t.root, {{sym("n"), ex("n + 1")}});
             t.set(t.root, {{sym("n"), ex("n + 1")}});
             t.set(t.root, {{sym("m"), ex("x")}});
         },
         "[b {x = 1 + n}, b {n = 1 + n}, b {n = 1 + n}, b {m = x}]", false},
        {"n = m between: nothing",
         [](Fixture& t) {
             // The new n does not depend on the old one, so nothing is left from which the old
             // value could be computed.
             t.set(t.root, {{sym("x"), ex("n + 1")}});
             t.set(t.root, {{sym("n"), ex("m")}});
             t.set(t.root, {{sym("a"), ex("x")}});
         },
         "[b {x = 1 + n}, b {n = m}, b {a = x}]", false},
        {"x = 2n; n = 3n: the read receives 2 idiv(n, 3)",
         [](Fixture& t) {
             // Division undoes the multiplication exactly because n has just become a multiple of
             // 3: n = 4 gives x = 8 and n = 12, and 2*idiv(12, 3) is 8 again.
             t.set(t.root, {{sym("x"), ex("2 * n")}});
             t.set(t.root, {{sym("n"), ex("3 * n")}});
             t.set(t.root, {{sym("m"), ex("x")}});
         },
         "[b {x = 2*n}, b {n = 3*n}, b {m = 2*idiv(n, 3)}]", true},
        {"a memlet subset and a condition",
         [](Fixture& t) {
             // The replaced condition x > 2 is visible as 2 < -1 + n. The index in A[x] is not
             // part of the shape, so a wrong one shows up in the comparison of results instead.
             t.set(t.root, {{sym("x"), ex("n - 1")}});
             auto& if_else = t.b.add_if_else(t.root);
             t.assign(t.b.add_case(if_else, cond("x > 2")), "A[x]", "7");
         },
         "[b {x = -1 + n}, If(2 < -1 + n: [BA])]", true},
        {"x = y: the access node reads y, one node of y is left",
         [](Fixture& t) {
             // The middle assignment becomes x = n because y is itself replaced there. What the
             // addition reads is not visible in BA.
             t.set(t.root, {{sym("y"), ex("n")}});
             t.set(t.root, {{sym("x"), ex("y")}});
             t.compute(t.root, "A[0]", df::int_add, {"x", "y"});
         },
         "[b {y = n}, b {x = n}, BA]", true},
        {"x = 5: a constant 5 of x's type",
         [](Fixture& t) {
             // Here the read is an access node, not an expression, so the definition has to enter
             // the graph as a typed constant.
             t.set(t.root, {{sym("x"), num(5)}});
             t.compute(t.root, "A[0]", df::int_add, {"x", "n"});
         },
         "[b {x = 5}, BA]", true},
        {"s set in both branches and copied: the copy moves into them",
         [](Fixture& t) {
             // Once each branch also sets x, the copy after them is dropped and leaves a plain b.
             // For c = 1 the first branch sets s = a and x = a, and m = s then gives a, as before.
             auto& if_else = t.b.add_if_else(t.root);
             t.set(t.b.add_case(if_else, cond("c < 3")), {{sym("s"), ex("a")}});
             t.set(t.b.add_case(if_else, cond("c >= 3")), {{sym("s"), ex("b")}});
             t.set(t.root, {{sym("x"), ex("s")}});
             t.set(t.root, {{sym("m"), ex("x")}});
         },
         "[If(c < 3: [b {s = a, x = a}], 3 <= c: [b {s = b, x = b}]), b, b {m = s}]", true},
        {"a branch assigning x already: no move",
         [](Fixture& t) {
             // The first branch already assigns x = 1 together with s, so x = s would be a second
             // assignment to x in the same place. The copy stays after the branches, for both of
             // them.
             auto& if_else = t.b.add_if_else(t.root);
             t.set(t.b.add_case(if_else, cond("c < 3")), {{sym("s"), ex("a")}, {sym("x"), num(1)}});
             t.set(t.b.add_case(if_else, cond("c >= 3")), {{sym("s"), ex("b")}});
             t.set(t.root, {{sym("x"), ex("s")}});
             t.store(t.root, 0, "m");
         },
         "[If(c < 3: [b {s = a, x = 1}], 3 <= c: [b {s = b}]), b {x = s}, BA]", false},
        {"z = w + 1 into an Int32 over an Int8 w fits it: the read receives w + 1",
         [](Fixture& t) {
             // The largest Int8 is 127, so w + 1 is at most 128 and the Int32 z holds exactly what
             // the expression computes.
             t.set(t.root, {{sym("z"), ex("w + 1")}});
             t.set(t.root, {{sym("m"), ex("z")}});
         },
         "[b {z = 1 + w}, b {m = 1 + w}]", true},
        {"z = n + 1 into an Int32 over an Int64 n may wrap there: nothing",
         [](Fixture& t) {
             // For n = 2147483647 the sum is 2^31, which z stores as -2147483648. A read of z must
             // see that value and not the 64-bit sum.
             t.set(t.root, {{sym("z"), ex("n + 1")}});
             t.set(t.root, {{sym("m"), ex("z")}});
         },
         "[b {z = 1 + n}, b {m = z}]", false},
        {"z = n; z = z + 1 wraps in the Int32: not undone",
         [](Fixture& t) {
             // The container is h, an Int32. If it held 2147483647, x would be 2147483648 while h
             // wraps to -2147483648, and h - 1 would not lead back to the old value.
             t.set(t.root, {{sym("x"), ex("h + 1")}});
             t.set(t.root, {{sym("h"), ex("h + 1")}});
             t.set(t.root, {{sym("m"), ex("x")}});
         },
         "[b {x = 1 + h}, b {h = 1 + h}, b {m = x}]", false},
        {"no transient integer scalar is read",
         [](Fixture& t) { t.assign(t.root, "A[0]", "n"); }, "[BA]", false},
    };
    return table;
}

TEST(SymbolPropagationTest, ReplacesReadsByTheirDefinition) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        Fixture t;
        c.build(t);
        t.f.validate();
        analysis::AnalysisManager am(t.f);
        EXPECT_EQ(SymbolPropagation().run(t.b, am, false), c.applied);
        EXPECT_EQ(observe(t.root), c.after);
        // The rewritten function must still be well formed, not just print as expected.
        t.f.validate();
    }
}

TEST(SymbolPropagationTest, KeepsWhatTheFunctionComputes) {
    for (const Case& c : cases()) {
        // Entries marked as not applied are already covered by the unchanged text in the test
        // above, and the expectation below that the pass applies would fail for them.
        if (!c.applied) continue;
        SCOPED_TRACE(c.name);
        Fixture t;
        c.build(t);
        // What the symbols hold at the end.
        int slot = 1;
        for (const char* name : {"x", "y", "s", "m", "n"}) t.store(t.root, slot++, name);
        auto f = t.take();
        // The array has eight elements beyond size, which leaves room for elements 1 to 5 however
        // small size is. c is drawn from 0 to 6 so that both sides of the test against 3 can
        // occur.
        EXPECT_TRUE(expect_same_results(*f, SymbolPropagation(),
                                        {Argument::array("A", "size + 8"),
                                         Argument::random("c", 0, 6)})
                        .applied);
    }
}

TEST(SymbolPropagationTest, NeverIntoAConditionOverThreadIndices) {
    Fixture t;
    // The same definition is read twice below, once in a condition and once in an index, and the
    // two reads are treated differently.
    t.set(t.root, {{sym("x"), symbolic::add(symbolic::threadIdx_x(), num(1))}});
    auto& if_else = t.b.add_if_else(t.root);
    t.assign(t.b.add_case(if_else, cond("x > 2")), "A[x]", "7");
    analysis::AnalysisManager am(t.f);
    EXPECT_TRUE(SymbolPropagation().run(t.b, am, false));
    EXPECT_EQ(shape(t.root), "[b {x = 1 + threadIdx.x}, If(2 < x: [BA])]");
    // Goes to the first block of the first branch through the reference obtained before the run,
    // so the pass has to change the branch in place. The cast throws if that element is no longer
    // a block.
    auto& block = dynamic_cast<scf::Block&>(if_else.at(0).first.at(0).first);
    for (const df::Memlet& memlet : block.dataflow().edges()) {
        // Memlets of scalars and constants have an empty subset and are skipped; the one that
        // writes A must have received the thread index.
        if (!memlet.subset().empty()) EXPECT_EQ(memlet.subset()[0]->__str__(), "1 + threadIdx.x");
    }
}

TEST(SymbolPropagationTest, Inverse) {
    const auto s = sym("s");
    // A function of s describes a reassignment of s, and the inverse gives the old s in terms of
    // the new one: after s = s + 3 with a new value of 10, -3 + s is 7.
    struct Row {
        const char* f;
        const char* inverse;  // "" for none
    };
    for (const Row& row : std::vector<Row>{{"s + 3", "-3 + s"},
                                           {"3 + s", "-3 + s"},
                                           {"2 * s", "idiv(s, 2)"},
                                           {"s + t", ""},
                                           {"s * s", ""},
                                           {"t + 1", ""},
                                           {"s * s + s + 1", ""},
                                           {"s", ""},
                                           {"s + 1/2", ""}}) {
        SCOPED_TRACE(row.f);
        const auto result = passes::inverse(s, ex(row.f));
        // A null result means that there is no inverse. It covers the identity s, expressions
        // without s or with a second symbol, powers of s, and an offset that is not an integer.
        EXPECT_EQ(result.is_null() ? "" : result->__str__(), row.inverse);
    }
}

// x = n; for (i; i < x; ...) { ...; n = n - 1 }: the bound is n as it was before the loop.
TEST(SymbolPropagationTest, LoopBoundKeepsItsValue) {
    for (const char* step : {"n - 1", "n + 1"}) {
        SCOPED_TRACE(step);
        Fixture t;
        // x is fixed before the loop while n changes inside it. For n = 4 and the step n - 1, the
        // body runs four times and A[0] ends as 3; with n as the bound it would run twice and
        // leave 1.
        t.set(t.root, {{sym("x"), ex("n")}});
        auto& body = t.loop(t.root, "i", "x").root();
        t.store(body, 0, "i");
        t.set(body, {{sym("n"), ex(step)}});
        auto f = t.take();
        // The step n + 1 is checked by its header alone. With n as the bound, i and n would grow
        // together and the loop would not come to an end by its condition.
        if (std::string(step) == "n - 1") {
            expect_same_results(*f, SymbolPropagation(), {Argument::array("A", "1")});
        }
        StructuredVELK& g = *f;
        // The fixture has handed the function over, so the direct run needs a builder and an
        // analysis manager made for it here.
        builder::StructuredVELKBuilder b(g);
        analysis::AnalysisManager am(g);
        SymbolPropagation().run(b, am, false);
        EXPECT_EQ(header(g.root()), "0; i < x; 1 + i");
    }
}

// x = n + 1 before a loop whose body increments n and then reads x: compensating once would
// be right in the first iteration only.
TEST(SymbolPropagationTest, ReassignmentInALoopIsNotCompensated) {
    Fixture t;
    // For n = 4, x stays 5 in each iteration. In the first, n has become 5 and could stand in for
    // x, but in the second it is 6.
    t.set(t.root, {{sym("x"), ex("n + 1")}});
    auto& body = t.loop(t.root, "i", "m").root();
    t.set(body, {{sym("n"), ex("n + 1")}});
    // Writing to A[i] keeps the value of each iteration apart, so an error from the second
    // iteration on is not hidden by a later write.
    t.assign(body, "A[i]", "x");
    auto f = t.take();
    expect_same_results(*f, SymbolPropagation(), {Argument::array("A", "size")});
}

// if c { s = a; A[0] = x } else { s = b }; x = s: A[0] must get the old x.
TEST(SymbolPropagationTest, CopyIsNotSeenEarly) {
    Fixture t;
    t.assign(t.root, "x", "m");  // by data flow, so that the read of x in the branch stays
    auto& if_else = t.b.add_if_else(t.root);
    auto& first = t.b.add_case(if_else, cond("c < 3"));
    // If x = a were added next to s = a, the store that follows in this branch would already read
    // the new x. For c = 1, A[0] must be m and A[1] must be a.
    t.set(first, {{sym("s"), ex("a")}});
    t.store(first, 0, "x");
    t.set(t.b.add_case(if_else, cond("c >= 3")), {{sym("s"), ex("b")}});
    t.set(t.root, {{sym("x"), ex("s")}});
    t.store(t.root, 1, "x");
    auto f = t.take();
    // a is drawn from 100 to 200, well away from small values, so that an early copy stands out in
    // A[0].
    expect_same_results(*f, SymbolPropagation(),
                        {Argument::array("A", "2"), Argument::random("c", 0, 6),
                         Argument::random("a", 100, 200)});
}

// An int32 z = n keeps the low 32 bits of n; an int8 w = 300 holds 44; an int64 x copied from
// an int32 s set to n holds the low bits sign-extended.
TEST(SymbolPropagationTest, NarrowContainerKeepsItsValue) {
    Fixture t;
    // n is 4294967301, that is 2^32 + 5, so z holds 5 and so must y. Passing n on to y would skip
    // the narrowing.
    t.set(t.root, {{sym("z"), ex("n")}});
    t.set(t.root, {{sym("y"), ex("z")}});
    t.store(t.root, 0, "y");
    t.set(t.root, {{sym("w"), num(300)}});
    t.set(t.root, {{sym("y"), ex("w + 0")}});
    t.store(t.root, 1, "y");
    // The same narrowing combined with the copy moved into branches: x = h must not turn into x =
    // n in the first branch, since h holds 5 there.
    auto& if_else = t.b.add_if_else(t.root);
    t.set(t.b.add_case(if_else, cond("c < 3")), {{sym("h"), ex("n")}});
    t.set(t.b.add_case(if_else, cond("c >= 3")), {{sym("h"), num(1)}});
    t.set(t.root, {{sym("x"), ex("h")}});
    t.store(t.root, 2, "x");
    auto f = t.take();
    // c equals size, and the sizes 2 and 5 lie on either side of 3, so both branches are compared.
    expect_same_results(*f, SymbolPropagation(),
                        {Argument::array("A", "3"), Argument::value("n", "4294967301"),
                         Argument::value("c", "size")},
                        {2, 5});
}

// Generated code computes a value in 64 bits and stores it: an Int32 z = q + 1 over an Int32
// q wraps for q = 2^31 - 1, so a read of z is not given q + 1.
TEST(SymbolPropagationTest, NarrowStoreThatMayWrapKeepsItsValue) {
    Fixture t;
    t.arg("q", i32());
    // For q = 2147483647 the value stored in z is -2147483648, while q + 1 computed in 64 bits for
    // y would be 2147483648.
    t.set(t.root, {{sym("z"), ex("q + 1")}});
    t.set(t.root, {{sym("y"), ex("z")}});
    t.store(t.root, 0, "y");
    auto f = t.take();
    expect_same_results(*f, SymbolPropagation(),
                        {Argument::array("A", "1"), Argument::value("q", "2147483647")}, {1});
}

// x = n; p = &x; p[0] = 9; A[0] = x: the write through p is no write of x.
TEST(SymbolPropagationTest, ContainerWithTakenAddressIsKept) {
    Fixture t;
    t.set(t.root, {{sym("x"), ex("n")}});
    auto& block = t.b.add_block(t.root);
    // Makes p point to x. From here on x can change without an assignment that names it, so its
    // definition x = n no longer says what a later read returns.
    t.b.add_reference_memlet(block, t.b.add_access(block, "x"), t.b.add_access(block, "p"), {},
                             i64());
    t.assign(t.root, "p[0]", "9");
    t.store(t.root, 0, "x");
    auto f = t.take();
    // A[0] must be 9. Replacing the read of x by n would lose the write through p, so the pass has
    // to leave the function unchanged.
    EXPECT_FALSE(
        expect_same_results(*f, SymbolPropagation(), {Argument::array("A", "1")}).applied);
}

// x = y, then one block sets y = 5 and computes A[0] = x + y from that new y: the read of x
// happens when the addition runs, after y changed, wherever the def-use order puts its node.
TEST(SymbolPropagationTest, WriteInTheSameBlockStaysUnseen) {
    Fixture t;
    t.set(t.root, {{sym("y"), ex("n")}});
    t.set(t.root, {{sym("x"), ex("y")}});
    // The graph is wired by hand because both tasklets must sit in one block and share a node. For
    // n = 3 the result is x + y = 3 + 5 = 8; reading y in place of x would give 10.
    auto& block = t.b.add_block(t.root);
    auto& set = t.b.add_tasklet(block, df::assign, "_out", {"_in0"});
    t.b.add_computational_memlet(block, t.b.add_constant(block, "5", i64()), set, "_in0", {},
                                 i64());
    // This one node is the output of the assignment and an input of the addition, and that
    // dependency makes the addition run second. Separate nodes for y would not tie the two
    // together.
    auto& y = t.b.add_access(block, "y");
    t.b.add_computational_memlet(block, set, "_out", y, {}, i64());
    auto& add = t.b.add_tasklet(block, df::int_add, "_out", {"_in0", "_in1"});
    t.b.add_computational_memlet(block, t.b.add_access(block, "x"), add, "_in0", {}, i64());
    t.b.add_computational_memlet(block, y, add, "_in1", {}, i64());
    t.b.add_computational_memlet(block, add, "_out", t.b.add_access(block, "A"), {num(0)},
                                 ptr(i64()));
    auto f = t.take();
    expect_same_results(*f, SymbolPropagation(), {Argument::array("A", "1")});
}

TEST(SymbolicSimplificationTest, RunsSymbolPropagationToAFixedPoint) {
    passes::Pipeline pipeline = passes::Pipeline::symbolic_simplification();
    EXPECT_EQ(pipeline.name(), "SymbolicSimplification");
    // Stops the test here if the pipeline holds more or fewer passes, since the rest is about
    // repeating this single one.
    ASSERT_EQ(pipeline.size(), 1u);
    // j = n + 1; i = j; for (k = i; ...): the init becomes n + 1 over two runs.
    Fixture t;
    t.set(t.root, {{sym("j"), ex("n + 1")}});
    t.set(t.root, {{sym("i"), ex("j")}});
    // The initial value reaches n through two symbols: i = j first becomes i = n + 1, and a
    // repeated run can then carry that into the header. The loop covers n + 1 to n + 3, and A[0]
    // ends as n + 3.
    t.store(t.loop(t.root, "x", "n + 4", "i").root(), 0, "x");
    auto f = t.take();
    auto result = expect_same_results(*f, passes::Pipeline::symbolic_simplification(),
                                      {Argument::array("A", "size + 8")});
    EXPECT_TRUE(result.applied);
    EXPECT_EQ(header(result.rewritten->root()), "1 + n; x < 4 + n; 1 + x");
}

}  // namespace
}  // namespace velk::test_support
