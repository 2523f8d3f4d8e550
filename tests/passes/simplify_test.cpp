/*
 * Tests the whole simplification sequence rather than single passes. Two tests record, through a
 * callback, which pass ran at which step and whether it changed anything; the others execute a
 * function before and after simplification and compare the results. Those functions centre on
 * integer division and on loops that return their induction variable, where a rewrite that looks
 * right algebraically can change a value.
 */
#include "passes/simplify.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "pass_fixture.h"
#include "passes/pass.h"
#include "symbolic/special_functions.h"
#include "support/differential_test.h"

namespace velk::test_support {
namespace {

using StepRun = std::pair<int, std::string>;

// Runs the simplification on t's function and returns the step number and pass name of each run,
// in order. If applied is given, it receives one flag per run, so applied[k] belongs to runs[k];
// it is appended to, not cleared, and should start empty.
std::vector<StepRun> runs_of(PassFixture& t, std::vector<bool>* applied = nullptr) {
    analysis::AnalysisManager am(t.f);
    std::vector<StepRun> runs;
    passes::simplify(t.b, am, [&](int step, const passes::Pass& pass, bool changed) {
        runs.emplace_back(step, pass.name());
        if (applied != nullptr) applied->push_back(changed);
    });
    return runs;
}

// With nothing to change, every step runs once, in order, but steps 17 and 25 twice.
TEST(SimplifyTest, RunsEveryStepInOrder) {
    // A function without statements. The step number is part of the comparison because a pass can
    // occur at several steps: DeadDataElimination stands at 4, 7, 10, 19, 28 and 31.
    PassFixture t;
    const std::vector<StepRun> expected = {
        {1, "DotExpansion"},
        {2, "SymbolPromotion"},
        {3, "DataflowSimplification"},
        {4, "DeadDataElimination"},
        {5, "DeadCodeElimination"},
        {6, "SymbolicSimplification"},
        {7, "DeadDataElimination"},
        {8, "DeadCodeElimination"},
        {9, "CommonAssignmentElimination"},
        {10, "DeadDataElimination"},
        {11, "DeadCodeElimination"},
        {12, "SymbolicSimplification"},
        {13, "ConstantPropagation"},
        {14, "WhileToForConversion"},
        {15, "SymbolPropagation"},
        {16, "ConditionElimination"},
        {17, "LoopNormalization"},
        {17, "LoopNormalization"},
        {18, "SymbolPropagation"},
        {19, "DeadDataElimination"},
        {20, "DeadCodeElimination"},
        {21, "MemletCombine"},
        {22, "CodeMotion"},
        {23, "IteratorToIndvar"},
        {24, "LoopNormalization"},
        {25, "TypeMinimization"},
        {25, "TypeMinimization"},
        {26, "SymbolPropagation"},
        {27, "DeadCodeElimination"},
        {28, "DeadDataElimination"},
        {29, "For2Map"},
        {30, "CodeMotion"},
        {31, "DeadDataElimination"},
        {32, "DeadCodeElimination"},
        {33, "DataflowSimplification"},
    };
    EXPECT_EQ(runs_of(t), expected);
}

// Step 9 repeats its pass until a run changes nothing: both cases of the branch end with
// s = k + 1, which goes after it once; the next run finds it there.
TEST(SimplifyTest, RepeatedStepsRunOnceMoreAfterTheirLastChange) {
    PassFixture t;
    t.arg("A", ptr(i64()));
    t.arg("c", i64());
    t.local("s", i64());
    t.local("k", i64());
    // Both cases end with the same transition, s = c + 1, which is what the pass of step 9 can
    // hoist behind the branch.
    auto& branch = t.b.add_if_else(t.root);
    t.assign(t.b.add_case(branch, cond("c < 3")), "A[0]", "s", {{sym("s"), ex("c + 1")}});
    t.assign(t.b.add_case(branch, cond("c >= 3")), "A[1]", "s", {{sym("s"), ex("c + 1")}});
    // Reads s after the branch, so the dead-data and dead-code steps before step 9 have to keep
    // the two assignments.
    t.assign(t.root, "A[2]", "s");
    std::vector<bool> applied;
    const std::vector<StepRun> runs = runs_of(t, &applied);
    std::vector<bool> step9;
    for (std::size_t k = 0; k < runs.size(); ++k) {
        // Both vectors grew together in the callback, so one index serves both.
        if (runs[k].first == 9) step9.push_back(applied[k]);
    }
    EXPECT_EQ(step9, (std::vector<bool>{true, false}));
}

// C's division of integers truncates toward zero: propagating p = n / 2 into 2*p must not
// give n, nor 2*(i / 2) an index that steps by one. Negative and odd values included.
TEST(SimplifyTest, IntegerDivisionKeepsCsResults) {
    // Wraps the call in the builder-and-manager signature that the comparison expects; no step
    // callback is needed here.
    const Rewrite simplify = [](builder::StructuredVELKBuilder& b, analysis::AnalysisManager& am) {
        passes::simplify(b, am);
    };
    PassFixture halving("halving", i64());
    halving.arg("n", i64());
    for (const char* name : {"p", "w", "r"}) halving.local(name, i64());
    // For n = -7, p is -3 and 2*p is -6; cancelling the 2 against the division would give -7. Even
    // n show no difference.
    halving.b.add_block(halving.root, {{sym("p"), symbolic::div(sym("n"), num(2))}});
    halving.b.add_block(halving.root, {{sym("w"), ex("2*p")}});
    halving.b.add_block(halving.root, {{sym("r"), ex("imod(n, 3)")}});
    halving.b.add_block(halving.root, {{sym("w"), ex("w + r")}});
    halving.b.add_return(halving.root, "w");
    std::vector<std::int64_t> values;
    // Fifteen values, -7 to 7, so that odd and even numbers of both signs and zero occur.
    for (std::int64_t n = -7; n <= 7; ++n) values.push_back(n);
    expect_same_results(halving.f, simplify, {}, values);

    // for i < n: p = i / 2; y[2*p] = y[2*p] + 1.0
    PassFixture steps("even_steps");
    steps.arg("y", ptr(f64()));
    steps.arg("n", i64());
    steps.local("i", i64());
    steps.local("p", i64());
    auto& loop = steps.b.add_for(steps.root, sym("i"), cond("i < n"), num(0), ex("i + 1"));
    // For n = 4, p runs 0, 0, 1, 1, so y[0] and y[2] are each raised twice. Simplifying the index
    // to i would instead raise y[0] to y[3] once each.
    steps.b.add_block(loop.root(), {{sym("p"), symbolic::div(sym("i"), num(2))}});
    steps.compute(loop.root(), "y[2*p]", df::fp_add, {"y[2*p]", "1.0"});
    expect_same_results(steps.f, simplify);
}

// A loop whose body returns its variable: the value returned is the variable's, after loop
// normalisation shifts or mirrors it too.
TEST(SimplifyTest, LoopReturningItsVariableKeepsTheValue) {
    // The header's parts are text for the parser. With conditional set, the return sits in a case
    // i == g; otherwise the first iteration returns.
    struct Case {
        const char* name;
        const char* init;
        const char* condition;
        const char* update;
        bool conditional;
    };
    // With n = 6 and g = 4, the rows return 4, 5, 1 and 4. A shifted or mirrored loop counts
    // differently inside, so its return value has to be translated back.
    const Case cases[] = {
        {"downwards, where i == g", "n - 1", "-1 < i", "i - 1", true},
        {"downwards, at once", "n - 1", "-1 < i", "i - 1", false},
        {"upwards by two from 1", "1", "i < n", "i + 2", false},
        {"upwards from 3, where i == g", "3", "i < n", "i + 1", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PassFixture t("f", i64());
        t.arg("n", i64());
        t.arg("g", i64());
        t.local("i", i64());
        auto& loop = t.b.add_for(t.root, sym("i"), cond(c.condition), ex(c.init), ex(c.update));
        // A pointer, because the target changes from the loop body to the case inside it when the
        // return is conditional.
        scf::Sequence* body = &loop.root();
        if (c.conditional) body = &t.b.add_case(t.b.add_if_else(loop.root()), cond("i == g"));
        t.b.add_return(*body, "i");
        // Reached when no iteration returns. In all four rows i is below n inside the loop, so a
        // result of n cannot be mistaken for a returned i.
        t.b.add_return(t.root, "n");
        auto f = t.take();
        // A g that i never reaches, such as -1, exercises the fall-through return; others hit an
        // iteration when n is large enough.
        expect_same_results(
            *f,
            [](builder::StructuredVELKBuilder& b, analysis::AnalysisManager& am) {
                passes::simplify(b, am);
            },
            {Argument::random("g", -1, 8)});
    }
}

}  // namespace
}  // namespace velk::test_support
