/*
 * Checks that an if around a loop is dropped when its guard equals the loop's own first test,
 * which already keeps the body from running. In the expected text the if-else then becomes a plain
 * sequence, seen as a second pair of brackets around the loop. The table covers forms that may be
 * unwrapped and forms that must stay. The first test compares all of them as text, the second runs
 * those that change and compares results, and the last does this for one that must stay.
 */
#include "passes/condition_elimination.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "pass_fixture.h"
#include "passes/pipeline.h"
#include "support/differential_test.h"

namespace velk::test_support {
namespace {

using Elimination = passes::VisitorPass<passes::ConditionElimination>;

// void f(int64* A, int64 n) with int64 locals i, j, x.
struct Fixture : PassFixture {
    Fixture() {
        arg("A", ptr(i64()));
        arg("n", i64());
        for (const char* name : {"i", "j", "x"}) local(name, i64());
    }
    // if (guard) { for (v = init; v < n; v++) A[v] = v }: the loop's body.
    scf::Sequence& guarded(scf::Sequence& parent, const std::string& guard, const char* v = "i",
                           const std::string& init = "0", const scf::Assignments& after = {}) {
        // The loop's first test is its condition with init put in for v; with the defaults this is
        // 0 < n. The body is returned so that a caller can nest more inside it, and after lands on
        // the transition behind the if-else.
        auto& if_else = b.add_if_else(parent, after);
        auto& loop =
            b.add_for(b.add_case(if_else, cond(guard)), sym(v), symbolic::Lt(sym(v), sym("n")),
                      ex(init), ex(std::string(v) + " + 1"));
        assign(loop.root(), std::string("A[") + v + "]", v);
        return loop.root();
    }
};

struct Case {
    const char* name;
    std::function<void(Fixture&)> build;
    std::string after;
    bool applied;
};

const std::vector<Case>& cases() {
    static const std::vector<Case> table = {
        {"guard of the first test", [](Fixture& t) { t.guarded(t.root, "0 < n"); }, "[[For i[BA]]]",
         true},
        {"a map is unguarded too",
         [](Fixture& t) {
             // The map starts at 2, so its first test is 2 < n and matches the guard.
             auto& if_else = t.b.add_if_else(t.root);
             auto& map = t.b.add_map(t.b.add_case(if_else, cond("2 < n")), sym("i"), cond("i < n"),
                                     num(2), ex("i + 1"), scf::ScheduleType_Sequential::create());
             t.assign(map.root(), "A[i]", "1");
         },
         "[[Map i[BA]]]", true},
        {"the transition's assignments stay after the loop",
         [](Fixture& t) {
             // x becomes 3 even when the guard fails, so the assignment has to stay outside the
             // loop, on the transition of the sequence that replaces the if-else.
             t.guarded(t.root, "0 < n", "i", "0", {{sym("x"), num(3)}});
         },
         "[[For i[BA]] {x = 3}]", true},
        {"a guard on another condition", [](Fixture& t) { t.guarded(t.root, "1 < n"); },
         "[If(1 < n: [For i[BA]])]", false},
        {"the induction variable read after the guard",
         [](Fixture& t) {
             t.guarded(t.root, "0 < n");
             t.assign(t.root, "A[0]", "i");
         },
         "[If(0 < n: [For i[BA]]), BA]", false},
        {"the induction variable read by a later transition",
         [](Fixture& t) {
             // The reader here is the edge after an empty block and no access node, so reads in
             // transitions have to be looked for as well.
             t.guarded(t.root, "0 < n");
             t.b.add_block(t.root, {{sym("x"), ex("i + 1")}});
         },
         "[If(0 < n: [For i[BA]]), b {x = 1 + i}]", false},
        {"a guard reading the induction variable",
         [](Fixture& t) { t.guarded(t.root, "i < n", "i", "i"); }, "[If(i < n: [For i[BA]])]",
         false},
        {"two cases",
         [](Fixture& t) {
             // guarded() returns the loop body, so the if-else is fetched again from the root. Its
             // second case runs when the first does not, and without the guard that choice would
             // be lost.
             t.guarded(t.root, "0 < n");
             auto& if_else = dynamic_cast<scf::IfElse&>(t.root.at(0).first);
             t.assign(t.b.add_case(if_else, cond("n <= 0")), "A[0]", "1");
         },
         "[If(0 < n: [For i[BA]], n <= 0: [BA])]", false},
        {"the loop and another node in the case",
         [](Fixture& t) {
             t.guarded(t.root, "0 < n");
             auto& if_else = dynamic_cast<scf::IfElse&>(t.root.at(0).first);
             // The added store belongs to the guarded case. Unwrapped, it would write A[0] for n =
             // 0 too.
             t.assign(if_else.at(0).first, "A[0]", "1");
         },
         "[If(0 < n: [For i[BA], BA])]", false},
        {"a while in the case",
         [](Fixture& t) {
             auto& if_else = t.b.add_if_else(t.root);
             // The while is built without a start value or a condition, so there is no first test
             // that could stand in for the guard.
             t.b.add_break(t.b.add_while(t.b.add_case(if_else, cond("0 < n"))).root());
         },
         "[If(0 < n: [While[Break]])]", false},
        {"guards inside loops and cases, and inside an unwrapped loop",
         [](Fixture& t) {
             // Three guards go away: around the loop over i, around the loop over j in its body,
             // and around the loop over x inside a case. The if-else on n < 9 has two cases and
             // stays. The loops use different variables, so none reads another's after the guard.
             auto& outer = t.guarded(t.root, "0 < n");
             t.guarded(outer, "0 < n", "j");
             auto& if_else = t.b.add_if_else(t.root);
             t.guarded(t.b.add_case(if_else, cond("n < 9")), "0 < n", "x");
             t.b.add_block(t.b.add_case(if_else, cond("9 <= n")));
         },
         "[[For i[BA, [For j[BA]]]], If(n < 9: [[For x[BA]]], 9 <= n: [b])]", true},
    };
    return table;
}

TEST(ConditionEliminationTest, UnwrapsLoopsFromTheirGuards) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        Fixture t;
        c.build(t);
        // Validated before the pass as well, so that a badly built case is not blamed on the pass.
        t.f.validate();
        analysis::AnalysisManager am(t.f);
        EXPECT_EQ(Elimination().run(t.b, am, false), c.applied);
        EXPECT_EQ(shape(t.root), c.after);
        t.f.validate();
    }
}

TEST(ConditionEliminationTest, KeepsWhatTheFunctionComputes) {
    for (const Case& c : cases()) {
        // The check below demands that the pass applied, so cases that must stay unchanged are
        // left out.
        if (!c.applied) continue;
        SCOPED_TRACE(c.name);
        Fixture t;
        c.build(t);
        auto f = t.take();
        EXPECT_TRUE(
            expect_same_results(*f, Elimination(), {Argument::array("A", "size + 2")}).applied);
    }
}

// i = 7; if (0 < n) for (i = 0; i < n; i++) ...; A[0] = i: unguarded, n = 0 would leave i at 0.
TEST(ConditionEliminationTest, IndvarReadAfterKeepsTheGuard) {
    Fixture t;
    t.b.add_block(t.root, {{sym("i"), num(7)}});
    t.guarded(t.root, "0 < n");
    t.assign(t.root, "A[0]", "i");
    auto f = t.take();
    // Two things are checked at once: the results agree, and they do so because the pass left the
    // guard in place.
    EXPECT_FALSE(
        expect_same_results(*f, Elimination(), {Argument::array("A", "size + 1")}).applied);
}

}  // namespace
}  // namespace velk::test_support
