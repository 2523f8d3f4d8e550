/*
 * Tests the replacement of a scalar updated in each iteration by a formula in the induction
 * variable, set at the top of the loop body. One shared table lists functions with the shape
 * expected afterwards, or an empty string where the pass must refuse; several tests draw on it,
 * some comparing shapes and others executing the function before and after. The formula itself is
 * also tested directly, without a pass run. Most refusals come from one fact: the rewritten scalar
 * holds the value from before the current iteration's update.
 */
#include "passes/symbol_evolution.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "pass_fixture.h"
#include "support/differential_test.h"

namespace velk::test_support {
namespace {

using passes::SymbolEvolution;

// void f(int64* A, int64 n) with int64 locals i, j, s, t and m.
struct Fixture : PassFixture {
    Fixture() {
        arg("A", ptr(i64()));
        arg("n", i64());
        for (const char* name : {"i", "j", "s", "t", "m"}) local(name, i64());
    }
    // A block without a statement, whose transition carries the assignments.
    void set(scf::Sequence& parent, const scf::Assignments& assignments) {
        b.add_block(parent, assignments);
    }
    scf::For& loop(scf::Sequence& parent, const std::string& i = "i",
                   const std::string& bound = "n") {
        return b.add_for(parent, sym(i), symbolic::Lt(sym(i), ex(bound)), num(0), ex(i + " + 1"));
    }
    // for i < n: [A[i] = s] {s = update}
    scf::For& counting(scf::Sequence& parent, const std::string& update = "s + 1") {
        // The update is the block's transition, so A[i] receives s from before it: starting at s =
        // 0 with s + 1, A[i] becomes i.
        scf::For& for_loop = loop(parent);
        assign(for_loop.root(), "A[i]", "s", {{sym("s"), ex(update)}});
        return for_loop;
    }
};

struct Case {
    const char* name;
    std::function<void(Fixture&)> build;
    std::string after;  // "" when the function is unchanged
};

const std::vector<Case>& cases() {
    // Built once and shared. The first three rows must remain ones the pass rewrites, because
    // another test picks them by index; two refused rows are looked up by name.
    static const std::vector<Case> table = {
        {"s counts the iterations",
         [](Fixture& t) {
             t.set(t.root, {{sym("s"), num(0)}});
             t.counting(t.root);
         },
         "[b {s = 0}, For i[b {s = i}, BA]]"},
        {"s = s + t with t unchanged in the body",
         [](Fixture& t) {
             t.set(t.root, {{sym("t"), ex("n + 2")}});
             t.set(t.root, {{sym("s"), num(5)}});
             // At the start of iteration i, t has been added i times: for n = 2, t is 4 and s runs
             // 5, 9, which is 5 + i*t.
             t.counting(t.root, "s + t");
         },
         "[b {t = 2 + n}, b {s = 5}, For i[b {s = 5 + i*t}, BA]]"},
        {"a step of -1",
         [](Fixture& t) {
             t.set(t.root, {{sym("s"), num(0)}});
             // i runs from n down to 1, so (i - n) / -1 counts the finished iterations: 0 at i =
             // n, 1 at i = n - 1.
             scf::For& loop = t.b.add_for(t.root, sym("i"), symbolic::Lt(num(0), sym("i")),
                                          sym("n"), ex("i - 1"));
             t.assign(loop.root(), "A[i - 1]", "s", {{sym("s"), ex("s + 1")}});
         },
         "[b {s = 0}, For i[b {s = idiv(i - n, -1)}, BA]]"},
        {"s read after its update",
         [](Fixture& t) {
             t.set(t.root, {{sym("s"), num(0)}});
             scf::For& loop = t.counting(t.root);
             // This read follows the update and needs the new value, which a formula set at the
             // top of the body does not give.
             t.assign(loop.root(), "A[0]", "s");
         },
         ""},
        {"s updated in a case of the body",
         [](Fixture& t) {
             t.set(t.root, {{sym("s"), num(0)}});
             scf::For& loop = t.loop(t.root);
             t.assign(loop.root(), "A[i]", "s");
             auto& branch = t.b.add_if_else(loop.root());
             // The update happens only while i < 3, so s stops at 3 instead of following i.
             t.b.add_block(t.b.add_case(branch, cond("i < 3")), {{sym("s"), ex("s + 1")}});
         },
         ""},
        {"s updated twice",
         [](Fixture& t) {
             t.set(t.root, {{sym("s"), num(0)}});
             scf::For& loop = t.counting(t.root);
             // A second update in the same body: s grows by 3 per iteration, in two places.
             t.set(loop.root(), {{sym("s"), ex("s + 2")}});
         },
         ""},
        {"the transition after the loop assigns s",
         [](Fixture& t) {
             t.set(t.root, {{sym("s"), num(0)}});
             // The last argument is the transition that runs once after the loop, so this
             // assignment to s is outside the body.
             auto& loop = t.b.add_for(t.root, sym("i"), symbolic::Lt(sym("i"), sym("n")), num(0),
                                      ex("i + 1"), {{sym("s"), num(1)}});
             t.assign(loop.root(), "A[i]", "s", {{sym("s"), ex("s + 1")}});
         },
         ""},
        {"s = s + t with t written in the body",
         [](Fixture& t) {
             // t grows before it is added, so s starts the iterations as 0, 2, 5, 9: the increment
             // is not constant.
             t.set(t.root, {{sym("s"), num(0)}, {sym("t"), num(1)}});
             scf::For& loop = t.loop(t.root);
             t.assign(loop.root(), "A[i]", "s", {{sym("t"), ex("t + 1")}});
             t.set(loop.root(), {{sym("s"), ex("s + t")}});
         },
         ""},
        {"s = s + i and s = 2 s",
         [](Fixture& t) {
             // The first loop adds 0, 1, 2 and so on, the second doubles s; neither has a fixed
             // increment.
             t.set(t.root, {{sym("s"), num(1)}});
             t.counting(t.root, "s + i");
             t.counting(t.root, "2 * s");
         },
         ""},
        {"a loop that never steps",
         [](Fixture& t) {
             t.set(t.root, {{sym("s"), num(0)}});
             // The update is i itself, a step of 0, by which the iteration count would have to be
             // divided.
             scf::For& loop = t.b.add_for(t.root, sym("i"), symbolic::Lt(sym("i"), sym("n")),
                                          num(0), sym("i"));
             t.assign(loop.root(), "A[i]", "s", {{sym("s"), ex("s + 1")}});
         },
         ""},
        {"the loop's header reads s",
         [](Fixture& t) {
             t.set(t.root, {{sym("s"), num(0)}});
             // The condition sees s after the update. For n = 4 the loop stops at i = 2, since 2 <
             // 4 - 2 fails; with s one update behind, it would test 2 < 4 - 1 and go on.
             scf::For& loop = t.loop(t.root, "i", "n - s");
             t.assign(loop.root(), "A[i]", "s", {{sym("s"), ex("s + 1")}});
         },
         ""},
    };
    return table;
}

TEST(SymbolEvolutionTest, ReplacesTheUpdateByItsClosedForm) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        Fixture t;
        c.build(t);
        // Taken before the pass runs, as the expected shape for rows that must stay unchanged.
        const std::string before = shape(t.root);
        analysis::AnalysisManager am(t.f);
        SymbolEvolution pass;
        EXPECT_EQ(pass.run(t.b, am, false), !c.after.empty());
        EXPECT_EQ(shape(t.root), c.after.empty() ? before : c.after);
        // A second run must find nothing, in rewritten rows too: the new assignment s = i is not
        // taken for another update.
        EXPECT_FALSE(pass.run(t.b, am, false));
        t.f.validate();
    }
}

TEST(SymbolEvolutionTest, ClosedForms) {
    Fixture t;
    // i runs 2, 4, 6 and so on, so a formula that ignored the start value or the step would show.
    scf::For& loop = t.b.add_for(t.root, sym("i"), symbolic::Lt(sym("i"), sym("n")), num(2),
                                 ex("i + 2"));
    // Takes the update a and the start value b of s. The last argument names what changes in the
    // body, and a null result, meaning no closed form, becomes "none".
    auto closed = [&](const std::string& a, const std::string& b) {
        const auto result =
            passes::scalar_evolution(loop, sym("i"), loop.update(), loop.init(), sym("s"), ex(a),
                                     ex(b), {"s", "t"});
        return result.is_null() ? std::string("none") : result->__str__();
    };
    // At i = 4 one iteration is done: 5 + 3 * ((4 - 2) / 2) = 8.
    EXPECT_EQ(closed("s + 3", "5"), "5 + 3*idiv(-2 + i, 2)");
    EXPECT_EQ(closed("i + 2", "2"), "i");             // runs along with the induction variable
    EXPECT_EQ(closed("n", "n"), "n");                 // one value throughout
    // The value was set one iteration earlier, at i - 2: 3 * (i - 2) + 1 = 3*i - 5. At i = 2 this
    // gives 1, which matches the start value, as it must for the form to hold.
    EXPECT_EQ(closed("3 * i + 1", "1"), "-5 + 3*i");  // the previous iteration's value
    EXPECT_EQ(closed("2 * i", "0"), "2*(-2 + i)");
    EXPECT_EQ(closed("2 * i", "1"), "none");  // 2 * (2 - 2) is no start value of 1
    EXPECT_EQ(closed("2 * s", "1"), "none");
    EXPECT_EQ(closed("s + i", "0"), "none");
    EXPECT_EQ(closed("s + t", "0"), "none");  // t changes in the body
}

TEST(SymbolEvolutionTest, KeepsWhatTheFunctionComputes) {
    // The indices of the table's rewritten rows; the shapes are checked elsewhere, here the
    // results.
    for (std::size_t k : {0u, 1u, 2u}) {
        SCOPED_TRACE(cases()[k].name);
        Fixture t;
        cases()[k].build(t);
        const auto f = t.take();
        EXPECT_TRUE(expect_same_results(*f, SymbolEvolution()).applied);
    }
}

// After the rewrite s ends one update short: A[0] = s after the loop must still see n.
TEST(SymbolEvolutionTest, FinalValueIsNotSeen) {
    Fixture t;
    t.set(t.root, {{sym("s"), num(0)}});
    t.counting(t.root);
    // For n = 3 the original leaves s = 3, while the rewritten loop would last set it to 2. The
    // one extra element keeps A[0] valid when n is 0.
    t.assign(t.root, "A[0]", "s");
    const auto f = t.take();
    EXPECT_FALSE(
        expect_same_results(*f, SymbolEvolution(), {Argument::array("A", "size + 1")}).applied);
}

// s = 0; for j < 2 { t = j; for i < n { A[i] = A[i] + s; s = s + 1 } }: s counts on across
// the outer iterations, so the inner loop must not make it i.
TEST(SymbolEvolutionTest, InnerLoopOfAnOuterCount) {
    Fixture t;
    t.set(t.root, {{sym("s"), num(0)}});
    scf::For& outer = t.loop(t.root, "j", "2");
    t.set(outer.root(), {{sym("t"), sym("j")}});
    scf::For& inner = t.loop(outer.root());
    // For n = 3 the second outer iteration starts with s = 3 and adds 3, 4, 5; the formula s = i
    // would add 0, 1, 2 again.
    t.compute(inner.root(), "A[i]", df::int_add, {"A[i]", "s"}, {{sym("s"), ex("s + 1")}});
    const auto f = t.take();
    EXPECT_FALSE(expect_same_results(*f, SymbolEvolution()).applied);
}

// s = m; m = 5 before the loop (the closed form would read the new m), and a Continue that
// skips the update in some iterations.
TEST(SymbolEvolutionTest, ChangedSymbolsKeepTheUpdate) {
    {
        Fixture t;
        t.set(t.root, {{sym("m"), ex("n + 1")}});
        t.set(t.root, {{sym("s"), sym("m")}});
        // This must follow s = m. For n = 2, s starts at 3, but a formula m + i evaluated in the
        // loop would start at 5.
        t.set(t.root, {{sym("m"), num(5)}});
        t.counting(t.root);
        const auto f = t.take();
        EXPECT_FALSE(expect_same_results(*f, SymbolEvolution()).applied);
    }
    {
        Fixture t;
        t.set(t.root, {{sym("s"), num(0)}});
        scf::For& loop = t.loop(t.root);
        t.assign(loop.root(), "A[i]", "s");
        auto& branch = t.b.add_if_else(loop.root());
        // Iterations 0 and 1 skip the update placed after the branch, so at i = 2 s is still 0,
        // not 2.
        t.b.add_continue(t.b.add_case(branch, cond("i < 2")));
        t.set(loop.root(), {{sym("s"), ex("s + 1")}});
        const auto f = t.take();
        EXPECT_FALSE(expect_same_results(*f, SymbolEvolution()).applied);
    }
}

// The refused cases of the table compile to what they computed: s read by the loop's header,
// s = s + t with t written in the body. (A loop that never steps runs forever once n > 0.)
TEST(SymbolEvolutionTest, RefusedCasesKeepWhatTheFunctionComputes) {
    // The names must equal the table's rows letter for letter, because a row is chosen by
    // comparing the text.
    for (const char* name : {"the loop's header reads s", "s = s + t with t written in the body"}) {
        SCOPED_TRACE(name);
        for (const Case& c : cases()) {
            if (c.name != std::string(name)) continue;
            Fixture t;
            c.build(t);
            const auto f = t.take();
            EXPECT_FALSE(expect_same_results(*f, SymbolEvolution()).applied);
        }
    }
}

}  // namespace
}  // namespace velk::test_support
