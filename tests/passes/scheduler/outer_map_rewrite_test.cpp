#include "passes/scheduler/outer_map_rewrite.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ir/structured_control_flow/map.h"
#include "passes/pass_fixture.h"
#include "library_nodes/stdlib/trap_node.h"
#include "support/differential_test.h"
#include "support/either_sign_step.h"
#include "support/maps_backwards.h"

namespace velk::test_support {
namespace {

using passes::scheduler::OuterMapRewrite;

// void f(int64* A, int64* B, int64* x, int64* y, int64 n) with int64 locals i, j, k, t.
struct Fixture : PassFixture {
    Fixture() {
        for (const char* name : {"A", "B", "x", "y"}) arg(name, ptr(i64()));
        arg("n", i64());
        for (const char* name : {"i", "j", "k", "t"}) local(name, i64());
    }
    scf::For& loop(scf::Sequence& parent, const char* v, const std::string& bound = "n",
                   const std::string& init = "0") {
        return b.add_for(parent, sym(v), symbolic::Lt(sym(v), ex(bound)), ex(init),
                         ex(std::string(v) + " + 1"));
    }
    scf::Map& map(scf::Sequence& parent, const char* v, const std::string& bound = "n") {
        return b.add_map(parent, sym(v), symbolic::Lt(sym(v), ex(bound)), num(0),
                         ex(std::string(v) + " + 1"), scf::ScheduleType_Sequential::create());
    }
    // out = out + in
    void accumulate(scf::Sequence& body, const std::string& out, const std::string& in) {
        compute(body, out, df::int_add, {out, in});
    }
    // for i { for j { t = A[i][j]; x[i] += t }  for j { t = A[i][j]; y[j] += t } }
    void nests_sharing_a_temporary() {
        auto& rows = loop(root, "i").root();
        auto& first = loop(rows, "j").root();
        assign(first, "t", "A[n*i + j]");
        accumulate(first, "x[i]", "t");
        auto& second = loop(rows, "j").root();
        assign(second, "t", "A[n*i + j]");
        accumulate(second, "y[j]", "t");
    }
    // for i { map j { for k in (i, n) { B[i][j] += B[k][j] } } }
    void triangle_down_each_column() {
        auto& rows = loop(root, "i").root();
        auto& columns = map(rows, "j").root();
        accumulate(loop(columns, "k", "n", "i + 1").root(), "B[n*i + j]", "B[n*k + j]");
    }
};

// The rewrite, then every Map backwards: a Map whose iterations depend on each other changes
// the results.
bool rewrite_and_reverse(builder::StructuredVELKBuilder& b, analysis::AnalysisManager& am) {
    if (!OuterMapRewrite().run(b, am, false)) return false;
    run_maps_backwards(b);
    return true;
}

struct Case {
    const char* name;
    std::function<void(Fixture&)> build;
    std::string after;  // "" when the nest stays as written
};

const std::vector<Case>& cases() {
    static const std::vector<Case> table = {
        // Two reductions in one inner loop, across rows and down columns: the inner loop splits,
        // then the outer one; the columns' piece swaps with its Map, keeping a tile of it inside.
        {"row and column sums in one loop",
         [](Fixture& t) {
             auto& rows = t.loop(t.root, "i").root();
             t.assign(rows, "x[i]", "0");
             auto& columns = t.loop(rows, "j").root();
             t.accumulate(columns, "y[j]", "A[n*i + j]");
             t.accumulate(columns, "x[i]", "A[n*i + j]");
         },
         "[Map i[Bx], Map j_tile0[For i[Map j[By]]], Map i[For j[Bx]]]"},
        // A temporary both inner loops set before reading it is only a shared name.
        {"two nests sharing a temporary", [](Fixture& t) { t.nests_sharing_a_temporary(); },
         "[Map i[For j[Bt, Bx]], Map j_tile0[For i[Map j[Bt, By]]]]"},
        // A triangle walked down each column: the rows depend on later rows of the same column
        // only, so the columns' Map goes outside; a loop inside it keeps its order.
        {"triangle down each column", [](Fixture& t) { t.triangle_down_each_column(); },
         "[Map j[For i[For k[BB]]]]"},
        // Refused. Row i + 1 reads row i one column to the right: swapping would run column j
        // before column j + 1 has written what it reads.
        {"a dependence across columns",
         [](Fixture& t) {
             auto& rows = t.loop(t.root, "i").root();
             t.accumulate(t.map(rows, "j", "n - 1").root(), "B[n*i + n + j]", "B[n*i + j + 1]");
         },
         ""},
        // The first child reads what the second wrote in the iteration before.
        {"a value carried back to an earlier child",
         [](Fixture& t) {
             auto& rows = t.loop(t.root, "i").root();
             t.assign(rows, "y[i]", "x[i]");
             t.accumulate(t.loop(rows, "j").root(), "x[i + 1]", "A[n*i + j]");
         },
         ""},
        // Split, the rows skipped would still get their column sums.
        {"a continue between the children",
         [](Fixture& t) {
             auto& rows = t.loop(t.root, "i").root();
             t.accumulate(t.loop(rows, "j").root(), "x[i]", "A[n*i + j]");
             t.b.add_continue(t.b.add_case(t.b.add_if_else(rows), cond("2*i < n")));
             t.accumulate(t.loop(rows, "k").root(), "y[k]", "A[n*i + k]");
         },
         ""},
        {"a temporary read after the nest",
         [](Fixture& t) {
             t.assign(t.root, "t", "0");
             t.nests_sharing_a_temporary();
             t.assign(t.root, "B[0]", "t");
         },
         ""},
        {"the loop variable read after the nest",
         [](Fixture& t) {
             t.triangle_down_each_column();
             t.assign(t.root, "B[0]", "i");
         },
         ""},
        // Splitting would read each row twice from memory where the loop reads it once.
        {"a nest that already holds a Map",
         [](Fixture& t) {
             auto& rows = t.loop(t.root, "i").root();
             t.accumulate(t.loop(rows, "j").root(), "x[i]", "A[n*i + j]");
             t.accumulate(t.map(rows, "j").root(), "y[j]", "A[n*i + j]");
         },
         ""},
        // Rows walked by a step of either sign (t = 1 at run time): the rows loop has no bound
        // to split or swap by.
        {"row and column sums, rows by a step of either sign",
         [](Fixture& t) {
             t.b.add_block(t.root, {{sym("t"), num(1)}});
             auto& rows = t.b.add_for(t.root, sym("i"),
                                      either_sign_condition(sym("i"), ex("n"), sym("t")), num(0),
                                      ex("i + t"))
                              .root();
             t.assign(rows, "x[i]", "0");
             auto& columns = t.loop(rows, "j").root();
             t.accumulate(columns, "y[j]", "A[n*i + j]");
             t.accumulate(columns, "x[i]", "A[n*i + j]");
         },
         ""},
    };
    return table;
}

TEST(OuterMapRewriteTest, NestsBecomeMapsOnlyWhereSound) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        Fixture t;
        c.build(t);
        const std::string before = shape(t.root);
        auto f = t.take();
        const auto result = expect_same_results(
            *f, rewrite_and_reverse,
            {Argument::array("A", "n*n + n + 1"), Argument::array("B", "n*n + n + 1"),
             Argument::array("x", "n + 1"), Argument::array("y", "n + 1")},
            {2, 3, 7, 16, 70});
        EXPECT_EQ(result.applied, !c.after.empty());
        ASSERT_TRUE(result.rewritten);
        EXPECT_EQ(shape(result.rewritten->root()), c.after.empty() ? before : c.after);
    }
}

// Effects keep their order: a nest that would split otherwise stays as written (a trap between
// the children, so not compiled and run).
TEST(OuterMapRewriteTest, NestsWithSideEffectsStayAsWritten) {
    Fixture t;
    auto& rows = t.loop(t.root, "i").root();
    t.accumulate(t.loop(rows, "j").root(), "x[i]", "A[n*i + j]");
    t.b.add_library_node<stdlib::TrapNode>(t.b.add_block(rows), DebugInfo());
    t.accumulate(t.loop(rows, "j").root(), "y[j]", "A[n*i + j]");
    const std::string before = shape(t.root);
    analysis::AnalysisManager manager(t.f);
    EXPECT_FALSE(OuterMapRewrite().run(t.b, manager, false));
    EXPECT_EQ(shape(t.root), before);
}

}  // namespace
}  // namespace velk::test_support
