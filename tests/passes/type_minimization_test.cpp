/*
 * Checks when trunc_i32 markers can be dropped from memlet indices and loop conditions. A shared
 * table pairs a function builder with the expressions expected after the pass and whether it
 * reports a change; one test compares those texts in place, another executes the changed cases and
 * compares results. A third test queries is_safe_trunc directly with the assumptions that hold
 * inside a loop, which pins the accepted range at its edges.
 */
#include "passes/type_minimization.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "analysis/assumptions_analysis.h"
#include "pass_fixture.h"
#include "support/differential_test.h"

namespace velk::test_support {
namespace {

using Minimization = passes::VisitorPass<passes::TypeMinimization>;

// void f(int64* A, int64 n, uint32 u) with int64 locals i, j.
struct Fixture : PassFixture {
    Fixture() {
        arg("A", ptr(i64()));
        arg("n", i64());
        arg("u", u32());
        local("i", i64());
        local("j", i64());
    }
    // for (v = 0; v < bound; v++): the body.
    scf::Sequence& loop(scf::Sequence& parent, const char* v, const std::string& bound,
                        const std::string& init = "0") {
        return b
            .add_for(parent, sym(v), symbolic::Lt(sym(v), ex(bound)), ex(init),
                     ex(std::string(v) + " + 1"))
            .root();
    }
};

// Every loop condition and memlet index of the function, breadth first.
std::string expressions(const scf::Sequence& root) {
    // The order is by nesting level, so an outer loop's header comes before the header of a loop
    // in its body. Node kinds without a branch below add nothing, and a While queues its body but
    // adds no text of its own.
    std::string text;
    std::deque<const scf::ControlFlowNode*> queue{&root};
    while (!queue.empty()) {
        const scf::ControlFlowNode* node = queue.front();
        queue.pop_front();
        if (const auto* block = dynamic_cast<const scf::Block*>(node)) {
            for (const df::Memlet& memlet : block->dataflow().edges()) {
                for (const auto& index : memlet.subset()) text += "[" + index->__str__() + "] ";
            }
        } else if (const auto* sequence = dynamic_cast<const scf::Sequence*>(node)) {
            for (std::size_t k = 0; k < sequence->size(); ++k)
                queue.push_back(&sequence->at(k).first);
        } else if (const auto* loop = dynamic_cast<const scf::StructuredLoop*>(node)) {
            text += loop->init()->__str__() + "; " + loop->condition()->__str__() + " ";
            queue.push_back(&loop->root());
        } else if (const auto* while_loop = dynamic_cast<const scf::While*>(node)) {
            queue.push_back(&while_loop->root());
        }
    }
    return text;
}

struct Case {
    const char* name;
    std::function<void(Fixture&)> build;
    // Exact text of expressions(), trailing space included; terms appear in the printer's order,
    // so i + 1 is expected as 1 + i.
    std::string after;
    bool applied;
};

const std::vector<Case>& cases() {
    static const std::vector<Case> table = {
        {"constants within the signed range",
         [](Fixture& t) {
             t.assign(t.root, "A[trunc_i32(5)]", "1");
             // 2147483647 is the largest signed 32-bit value, so the marker goes and the index
             // folds to 2147483647 - 2147483640 = 7.
             t.assign(t.root, "A[trunc_i32(2147483647) - 2147483640]", "2");
         },
         "[5] [7] ", true},
        {"constants outside it",
         [](Fixture& t) {
             // One above the signed 32-bit maximum; the next line is one below zero. Both markers
             // must survive, one on each side of the accepted range.
             t.assign(t.root, "A[trunc_i32(2147483648) + 5]", "1");
             t.assign(t.root, "A[trunc_i32(-1) + 1]", "2");
         },
         "[5 + trunc_i32(2147483648)] [1 + trunc_i32(-1)] ", false},
        {"a symbol without an upper bound",
         [](Fixture& t) {
             t.assign(t.root, "A[trunc_i32(n)]", "1");
             t.assign(t.root, "A[trunc_i32(u)]", "2");
         },
         "[trunc_i32(n)] [trunc_i32(u)] ", false},
        {"a loop variable in [0, 99]",
         [](Fixture& t) { t.assign(t.loop(t.root, "i", "100"), "A[trunc_i32(i) + 1]", "i"); },
         "0; i < 100 [1 + i] ", true},
        {"nested markers, each on its own argument",
         [](Fixture& t) {
             // One run removes a single level here: the expected index still holds trunc_i32(i),
             // not plain i.
             t.assign(t.loop(t.root, "i", "100"), "A[trunc_i32(trunc_i32(i))]", "1");
         },
         "0; i < 100 [trunc_i32(i)] ", true},
        {"a for condition; the init keeps its marker",
         [](Fixture& t) {
             auto& body = t.loop(t.root, "i", "100");
             // With i at most 99 the bound i + 1 is at most 100, so its marker can go. The inner
             // loop runs once per outer iteration, for j = i.
             t.assign(t.loop(body, "j", "trunc_i32(i) + 1", "trunc_i32(i)"), "A[j]", "1");
         },
         "0; i < 100 trunc_i32(i); j < 1 + i [j] ", true},
        {"map and while conditions stay",
         [](Fixture& t) {
             auto& body = t.loop(t.root, "i", "100");
             auto& map = t.b.add_map(body, sym("j"), cond("j < trunc_i32(i)"), num(0), ex("j + 1"),
                                     scf::ScheduleType_Sequential::create());
             t.b.add_block(map.root());
             auto& spin = t.b.add_while(body);
             t.b.add_break(spin.root());
         },
         "0; i < 100 0; j < trunc_i32(i) ", false},
        {"no markers", [](Fixture& t) { t.assign(t.root, "A[n]", "1"); }, "[n] ", false},
    };
    return table;
}

TEST(TypeMinimizationTest, DropsHarmlessTruncations) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        Fixture t;
        c.build(t);
        analysis::AnalysisManager am(t.f);
        EXPECT_EQ(Minimization().run(t.b, am, false), c.applied);
        EXPECT_EQ(expressions(t.root), c.after);
        t.f.validate();
    }
}

TEST(TypeMinimizationTest, IsSafeTrunc) {
    Fixture t;
    t.loop(t.root, "i", "100");
    analysis::AnalysisManager am(t.f);
    // The assumptions are taken at the loop's body, where i lies in [0, 99].
    const auto& inside = am.get<analysis::AssumptionsAnalysis>().get(
        dynamic_cast<scf::For&>(t.root.at(0).first).root(), true);
    struct Row {
        const char* x;
        bool safe;
    };
    // The rows bracket the range 0 to 2147483647. For i + 2147483548 the largest value is 99 +
    // 2147483548 = 2147483647, still accepted, while the next row reaches 2147483648; i - 1 fails
    // because it is -1 at i = 0.
    for (const Row& row : std::vector<Row>{{"0", true},
                                           {"2147483647", true},
                                           {"2147483648", false},
                                           {"-1", false},
                                           {"i", true},
                                           {"i + 2147483548", true},
                                           {"i + 2147483549", false},
                                           {"i - 1", false},
                                           {"n", false},
                                           {"u", false}}) {
        SCOPED_TRACE(row.x);
        EXPECT_EQ(passes::TypeMinimization::is_safe_trunc(ex(row.x), inside), row.safe);
    }
}

TEST(TypeMinimizationTest, KeepsWhatTheFunctionComputes) {
    for (const Case& c : cases()) {
        if (!c.applied) continue;
        SCOPED_TRACE(c.name);
        Fixture t;
        c.build(t);
        auto f = t.take();
        // 101 elements cover the highest index stored by an applied case: A[i + 1] at i = 99 is
        // A[100].
        EXPECT_TRUE(expect_same_results(*f, Minimization(), {Argument::array("A", "101")}).applied);
    }
}

}  // namespace
}  // namespace velk::test_support
