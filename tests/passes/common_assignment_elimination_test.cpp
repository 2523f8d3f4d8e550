/*
 * Checks that an assignment with which every case of a complete if-else ends is also placed on the
 * transition after it, while the cases keep their own. One table of if-else forms serves all
 * tests. The first runs the pass on each form and compares the text of the result; the others pick
 * entries by index, wrap them with stored() so that the symbols end up in A, and compare what the
 * function computes before and after.
 */
#include "passes/common_assignment_elimination.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "pass_fixture.h"
#include "support/differential_test.h"

namespace velk::test_support {
namespace {

using passes::CommonAssignmentElimination;

// void f(int64* A, int64 c) with int64 locals k, s and m.
struct Fixture : PassFixture {
    Fixture() {
        arg("A", ptr(i64()));
        arg("c", i64());
        for (const char* name : {"k", "s", "m"}) local(name, i64());
    }
    // An if-else in parent whose cases, guarded by the conditions, each hold one block ending
    // with the assignments given for it; the transition after the if-else gets after.
    scf::IfElse& branch(scf::Sequence& parent, const std::vector<std::string>& conditions,
                        const std::vector<scf::Assignments>& lasts,
                        const scf::Assignments& after = {}) {
        auto& if_else = b.add_if_else(parent, after);
        // The two lists run in parallel, so lasts needs an entry for every condition. Case k
        // stores k + 1 into A[k], which leaves a trace in memory of the case that ran.
        for (std::size_t k = 0; k < conditions.size(); ++k) {
            assign(b.add_case(if_else, cond(conditions[k])), "A[" + std::to_string(k) + "]",
                   std::to_string(k + 1), lasts[k]);
        }
        return if_else;
    }
    // Stores the symbols into A[2], A[3] and A[4].
    void store() {
        // Writes the symbols to memory, where a wrong value shows up when results are compared.
        // The cases use slots 0 and 1, which makes five elements in total.
        assign(root, "A[2]", "s");
        assign(root, "A[3]", "m");
        assign(root, "A[4]", "k");
    }
};

struct Case {
    const char* name;
    std::function<void(Fixture&)> build;
    std::string after;
    bool applied;
};

// This set and the next agree on s and differ in m, so a pair of cases ending with them has
// exactly one assignment in common.
const scf::Assignments s_k1_m0 = {{sym("s"), ex("k + 1")}, {sym("m"), num(0)}};
const scf::Assignments s_k1_m1 = {{sym("s"), ex("k + 1")}, {sym("m"), num(1)}};

const std::vector<Case>& cases() {
    // The tests below take entries 1, 6 and 7 by position; new cases should go at the end.
    static const std::vector<Case> table = {
        {"a single case",
         [](Fixture& t) { t.branch(t.root, {"c < 3"}, {s_k1_m0}); },
         "[If(c < 3: [BA {m = 0, s = 1 + k}])]", false},
        {"the common assignment is added, the differing one is not",
         [](Fixture& t) { t.branch(t.root, {"c < 3", "c >= 3"}, {s_k1_m0, s_k1_m1}); },
         "[If(c < 3: [BA {m = 0, s = 1 + k}], 3 <= c: [BA {m = 1, s = 1 + k}]) {s = 1 + k}]",
         true},
        {"the transition after already assigns s",
         [](Fixture& t) {
             // The transition sets s to 7 after either case. Another value for s there would
             // compete with it.
             t.branch(t.root, {"c < 3", "c >= 3"}, {s_k1_m0, s_k1_m1}, {{sym("s"), num(7)}});
         },
         "[If(c < 3: [BA {m = 0, s = 1 + k}], 3 <= c: [BA {m = 1, s = 1 + k}]) {s = 7}]", false},
        {"an empty case",
         [](Fixture& t) {
             // When c >= 3 nothing assigns s, so setting it after the if-else would change it on
             // that path.
             auto& if_else = t.branch(t.root, {"c < 3"}, {s_k1_m0});
             t.b.add_case(if_else, cond("c >= 3"));
         },
         "[If(c < 3: [BA {m = 0, s = 1 + k}], 3 <= c: [])]", false},
        {"equal only after simplification",
         [](Fixture& t) {
             // Both expressions are 2 when k is 0, but they are built differently, and the pass
             // does not expand them to find out.
             t.branch(t.root, {"c < 3", "c >= 3"},
                      {{{sym("s"), ex("2 * (k + 1)")}}, {{sym("s"), ex("2 * k + 2")}}});
         },
         "[If(c < 3: [BA {s = 2*(1 + k)}], 3 <= c: [BA {s = 2 + 2*k}])]", false},
        {"inside a loop body and a case",
         [](Fixture& t) {
             // The pass reaches the inner if-else through the loop and the outer case. The outer
             // one has a single case and gets no assignment.
             auto& loop = t.b.add_for(t.root, sym("k"), symbolic::Lt(sym("k"), sym("c")), num(0),
                                      ex("k + 1"));
             auto& outer = t.b.add_if_else(loop.root());
             t.branch(t.b.add_case(outer, cond("c < 9")), {"c < 3", "c >= 3"},
                      {{{sym("m"), num(4)}}, {{sym("m"), num(4)}}});
         },
         "[For k[If(c < 9: [If(c < 3: [BA {m = 4}], 3 <= c: [BA {m = 4}]) {m = 4}])]]", true},
        {"an if-else that may run no case",
         [](Fixture& t) {
             // For c = 4 neither guard holds and s has to keep its earlier value.
             t.branch(t.root, {"c < 3", "c > 5"}, {{{sym("s"), num(5)}}, {{sym("s"), num(5)}}});
         },
         "[If(c < 3: [BA {s = 5}], 5 < c: [BA {s = 5}])]", false},
        {"a value reading what the last transitions assign",
         [](Fixture& t) {
             // The assignment is the same in both cases, but it reads the symbol it sets: starting
             // from 0, k would become 1 in the case and 2 on the transition after.
             t.branch(t.root, {"c < 3", "c >= 3"},
                      {{{sym("k"), ex("k + 1")}}, {{sym("k"), ex("k + 1")}}});
         },
         "[If(c < 3: [BA {k = 1 + k}], 3 <= c: [BA {k = 1 + k}])]", false},
    };
    return table;
}

TEST(CommonAssignmentEliminationTest, AddsWhatEveryCaseEndsWith) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        Fixture t;
        c.build(t);
        analysis::AnalysisManager am(t.f);
        CommonAssignmentElimination pass;
        EXPECT_EQ(pass.run(t.b, am, false), c.applied);
        EXPECT_EQ(shape(t.root), c.after);
        // The assignment added by the first run must not be found and added again.
        EXPECT_FALSE(pass.run(t.b, am, false));
        t.f.validate();
    }
}

// s = 0 and k = 0 first, then the if-else, then the symbols stored.
std::unique_ptr<StructuredVELK> stored(const Case& c) {
    Fixture t;
    // Gives the symbols a value before the if-else, because some forms leave one of them
    // unassigned and store() reads all three.
    t.b.add_block(t.root, {{sym("s"), num(0)}, {sym("m"), num(0)}, {sym("k"), num(0)}});
    c.build(t);
    t.store();
    return t.take();
}

TEST(CommonAssignmentEliminationTest, KeepsWhatTheFunctionComputes) {
    const auto f = stored(cases()[1]);
    EXPECT_TRUE(
        expect_same_results(*f, CommonAssignmentElimination(), {Argument::array("A", "5")})
            .applied);
}

// k = k + 1 at the end of both cases must not run a second time after the if-else.
TEST(CommonAssignmentEliminationTest, RepeatedAssignmentKeepsItsValue) {
    const auto f = stored(cases()[7]);
    expect_same_results(*f, CommonAssignmentElimination(), {Argument::array("A", "5")});
}

// s = 5 in the cases c < 3 and c > 5 must not set s when 3 <= c <= 5.
TEST(CommonAssignmentEliminationTest, IncompleteIfElseAddsNothing) {
    const auto f = stored(cases()[6]);
    // As values of c, 3, 4 and 5 satisfy neither guard, while 8 satisfies c > 5.
    expect_same_results(*f, CommonAssignmentElimination(), {Argument::array("A", "5")},
                        {3, 4, 5, 8});
}

}  // namespace
}  // namespace velk::test_support
