#include "passes/simplify.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "pass_fixture.h"
#include "passes/pass.h"
#include "support/differential_test.h"

namespace velk::test_support {
namespace {

using StepRun = std::pair<int, std::string>;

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
    auto& branch = t.b.add_if_else(t.root);
    t.assign(t.b.add_case(branch, cond("c < 3")), "A[0]", "s", {{sym("s"), ex("c + 1")}});
    t.assign(t.b.add_case(branch, cond("c >= 3")), "A[1]", "s", {{sym("s"), ex("c + 1")}});
    t.assign(t.root, "A[2]", "s");
    std::vector<bool> applied;
    const std::vector<StepRun> runs = runs_of(t, &applied);
    std::vector<bool> step9;
    for (std::size_t k = 0; k < runs.size(); ++k) {
        if (runs[k].first == 9) step9.push_back(applied[k]);
    }
    EXPECT_EQ(step9, (std::vector<bool>{true, false}));
}

// A loop whose body returns its variable: the value returned is the variable's, after loop
// normalisation shifts or mirrors it too.
TEST(SimplifyTest, LoopReturningItsVariableKeepsTheValue) {
    struct Case {
        const char* name;
        const char* init;
        const char* condition;
        const char* update;
        bool conditional;
    };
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
        scf::Sequence* body = &loop.root();
        if (c.conditional) body = &t.b.add_case(t.b.add_if_else(loop.root()), cond("i == g"));
        t.b.add_return(*body, "i");
        t.b.add_return(t.root, "n");
        auto f = t.take();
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
