/*
 * Checks the rewrite into a For of a While that sits behind a guard and ends in a
 * continue-or-break test, and the loop forms that must stay as they are. Most of the building is
 * done by Fixture helpers: a guard, a body that advances a counter, then the exit test as the last
 * element. One test compares the structure before and after the pass; the others execute the
 * function and compare results. In a converted loop the body writes the next counter value to a
 * new container, while the For's header updates the counter itself.
 */
#include "passes/while_to_for_conversion.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "pass_fixture.h"
#include "support/differential_test.h"

namespace velk::test_support {
namespace {

using passes::WhileToForConversion;

// void f(int64* A, int64 n, int64 m) with int64 locals i, j, k, x.
struct Fixture : PassFixture {
    Fixture() {
        arg("A", ptr(i64()));
        arg("n", i64());
        arg("m", i64());
        for (const char* name : {"i", "j", "k", "x"}) local(name, i64());
    }
    // if (guard) { while { ... } }: the body.
    scf::Sequence& guarded_while(scf::Sequence& parent, const std::string& guard) {
        auto& if_else = b.add_if_else(parent);
        // The If has a single case, so a false guard skips the loop; this is what lets a While
        // that tests at the end of its body match a For, which tests first.
        return b.add_while(b.add_case(if_else, cond(guard))).root();
    }
    // if (condition) continue; else break; (or break first).
    void exit_test(scf::Sequence& body, const std::string& condition, bool break_first = false) {
        // The two conditions are exact negations, so one case is always taken and control never
        // falls off the end of the body. Call it once everything else is in the body, because the
        // If is appended to it.
        auto& test = b.add_if_else(body);
        auto& first =
            b.add_case(test, break_first ? symbolic::Not(cond(condition)) : cond(condition));
        auto& second =
            b.add_case(test, break_first ? cond(condition) : symbolic::Not(cond(condition)));
        if (break_first) {
            b.add_break(first);
            b.add_continue(second);
        } else {
            b.add_continue(first);
            b.add_break(second);
        }
    }
    // i = 0; if (0 < n) { while { A[i] = i; i = i + 1; <test i < n> } }: the body, before its
    // exit test.
    scf::Sequence& counting(const std::string& guard = "0 < n") {
        b.add_block(root, {{sym("i"), num(0)}});
        scf::Sequence& body = guarded_while(root, guard);
        // The increment is a transition of the block that stores A[i], so the store uses the old i
        // and later blocks see the new one.
        assign(body, "A[i]", "i", {{sym("i"), ex("i + 1")}});
        return body;
    }
};

// The header of the first For, breadth first.
std::string first_header(scf::Sequence& root) {
    std::deque<const scf::ControlFlowNode*> queue{&root};
    while (!queue.empty()) {
        const scf::ControlFlowNode* node = queue.front();
        queue.pop_front();
        // Returns without descending into the For, so with nested loops only the outer header is
        // reported; an inner loop is visible through the shape alone.
        if (auto* loop = dynamic_cast<const scf::For*>(node)) {
            return " | " + loop->indvar()->__str__() + " = " + loop->init()->__str__() + "; " +
                   loop->condition()->__str__() + "; " + loop->update()->__str__();
        }
        if (auto* sequence = dynamic_cast<const scf::Sequence*>(node)) {
            for (std::size_t k = 0; k < sequence->size(); ++k)
                queue.push_back(&sequence->at(k).first);
        } else if (auto* if_else = dynamic_cast<const scf::IfElse*>(node)) {
            for (std::size_t k = 0; k < if_else->size(); ++k)
                queue.push_back(&if_else->at(k).first);
        } else if (auto* while_loop = dynamic_cast<const scf::While*>(node)) {
            queue.push_back(&while_loop->root());
        }
    }
    return "";
}

struct Case {
    const char* name;
    std::function<void(Fixture&)> build;
    // An empty string means the function must print exactly as it did before the run.
    std::string after;  // the shape, then " | " and the first For's header when there is one
    bool applied;
};

// Shared by two tests: each row is checked for structure, and the rows marked applied are also
// executed. In the shapes an empty block prints as b and one that stores into A as BA, with its
// transition in braces.
const std::vector<Case>& cases() {
    static const std::vector<Case> table = {
        {"counted loop: the next value goes to a new container",
         [](Fixture& t) { t.exit_test(t.counting(), "i < n"); },
         "[b {i = 0}, If(0 < n: [For i[BA {i0 = 1 + i}]])] | i = i; i < n; 1 + i", true},
        {"break first: the second condition continues",
         [](Fixture& t) { t.exit_test(t.counting(), "i < n", true); },
         "[b {i = 0}, If(0 < n: [For i[BA {i0 = 1 + i}]])] | i = i; i < n; 1 + i", true},
        {"guard as written", [](Fixture& t) { t.exit_test(t.counting("i < n"), "i < n"); },
         "[b {i = 0}, If(i < n: [For i[BA {i0 = 1 + i}]])] | i = i; i < n; 1 + i", true},
        {"reads after the increment read the new container",
         [](Fixture& t) {
             auto& body = t.counting();
             // In the converted loop i keeps its old value through the whole body, so this store
             // and the read for x must both use i0. At i = 0 the store goes to A[1], not A[0]; the
             // shape shows only the read, so the subscript is covered by executing the case.
             t.assign(body, "A[i]", "m", {{sym("x"), ex("i + n")}});
             t.exit_test(body, "i < n");
         },
         "[b {i = 0}, If(0 < n: [For i[BA {i0 = 1 + i}, BA {x = i0 + n}]])] | i = i; i < n; 1 + i",
         true},
        {"no guard: the body ran once before the first test",
         [](Fixture& t) {
             t.b.add_block(t.root, {{sym("i"), num(0)}});
             auto& body = t.b.add_while(t.root).root();
             t.assign(body, "A[i]", "i", {{sym("i"), ex("i + 1")}});
             t.exit_test(body, "i < n");
         },
         "[b {i = 0}, While[BA {i = 1 + i}, If(i < n: [Continue], n <= i: [Break])]]", false},
        {"a guard on another condition",
         [](Fixture& t) { t.exit_test(t.counting("1 < n"), "i < n"); },
         "[b {i = 0}, If(1 < n: [While[BA {i = 1 + i}, If(i < n: [Continue], n <= i: [Break])]])]",
         false},
        {"a guard reading the old value of a symbol its transition sets",
         [](Fixture& t) {
             // A transition reads its right-hand sides before it writes: i gets the old k while k
             // becomes 5. The guard then tests 5 < n, although replacing i by its assigned
             // expression k would make it look like i < n.
             t.b.add_block(t.root, {{sym("i"), sym("k")}, {sym("k"), num(5)}});
             auto& body = t.guarded_while(t.root, "k < n");
             t.assign(body, "A[i]", "i", {{sym("i"), ex("i + 1")}});
             t.exit_test(body, "i < n");
         },
         "[b {i = k, k = 5}, If(k < n: [While[BA {i = 1 + i}, If(i < n: [Continue], n <= i: "
         "[Break])]])]",
         false},
        {"nested in the guarded loop: converted in the same run",
         [](Fixture& t) {
             auto& outer = t.counting();
             t.b.add_block(outer, {{sym("j"), num(0)}});
             auto& inner = t.guarded_while(outer, "0 < m");
             t.assign(inner, "A[j]", "j", {{sym("j"), ex("j + 1")}});
             t.exit_test(inner, "j < m");
             t.exit_test(outer, "i < n");
         },
         "[b {i = 0}, If(0 < n: [For i[BA {i0 = 1 + i}, b {j = 0}, If(0 < m: [For j[BA {j0 = 1 + "
         "j}]])]])] | i = i; i < n; 1 + i",
         true},
        {"the counter written in a branch",
         [](Fixture& t) {
             auto& body = t.counting();
             auto& branch = t.b.add_if_else(body);
             // k grows by 1 or by 2 depending on m, and both writes sit inside cases, so the body
             // itself has no one assignment to become the For's update.
             t.b.add_block(t.b.add_case(branch, cond("m < 3")), {{sym("k"), ex("k + 1")}});
             t.b.add_block(t.b.add_case(branch, cond("3 <= m")), {{sym("k"), ex("k + 2")}});
             t.exit_test(body, "k < n");
         },
         "", false},
        {"the counter written in a nested loop",
         [](Fixture& t) {
             auto& body = t.guarded_while(t.root, "k < n");
             auto& inner = t.b.add_for(body, sym("j"), cond("j < 1"), num(0), ex("j + 1"));
             t.b.add_block(inner.root(), {{sym("k"), ex("k + 1")}});
             t.exit_test(body, "k < n");
         },
         "", false},
        {"the counter written by data flow",
         [](Fixture& t) {
             auto& body = t.guarded_while(t.root, "i < n");
             // Here i is advanced by a tasklet writing to its access node, not by a transition, so
             // there is no symbolic update expression to take over.
             t.compute(body, "i", df::int_add, {"i", "1"});
             t.exit_test(body, "i < n");
         },
         "", false},
        {"the counter written twice",
         [](Fixture& t) {
             auto& body = t.counting("i < n");
             t.b.add_block(body, {{sym("i"), ex("i + 1")}});
             t.exit_test(body, "i < n");
         },
         "", false},
        {"two symbols of the condition written",
         [](Fixture& t) {
             auto& body = t.counting("i < k");
             // Both sides of i < k move, i up and k down, so no single counter describes the
             // condition.
             t.b.add_block(body, {{sym("k"), ex("k - 1")}});
             t.exit_test(body, "i < k");
         },
         "", false},
        {"the update reads a symbol written after it",
         [](Fixture& t) {
             t.b.add_block(t.root, {{sym("i"), num(0)}, {sym("k"), num(1)}});
             auto& body = t.guarded_while(t.root, "0 < n");
             // On the first iteration i becomes 0 + 1 = 1 and only then k becomes 2. A For updates
             // after the body and would compute 0 + 2 = 2.
             t.assign(body, "A[i]", "i", {{sym("i"), ex("i + k")}});
             t.b.add_block(body, {{sym("k"), ex("k + 1")}});
             t.exit_test(body, "i < n");
         },
         "", false},
        {"a symbol of the update written before it",
         [](Fixture& t) {
             t.b.add_block(t.root, {{sym("i"), num(0)}, {sym("k"), num(1)}});
             auto& body = t.guarded_while(t.root, "0 < n");
             // The same two steps in the other order: k is already 2 when i + k is read and is not
             // written again, so an update after the body gives the same 0 + 2 = 2.
             t.b.add_block(body, {{sym("k"), ex("k + 1")}});
             t.assign(body, "A[i]", "i", {{sym("i"), ex("i + k")}});
             t.exit_test(body, "i < n");
         },
         "[b {i = 0, k = 1}, If(0 < n: [For i[b {k = 1 + k}, BA {i0 = i + k}]])] | i = i; i < n; i "
         "+ k",
         true},
        {"a break in a branch of the body",
         [](Fixture& t) {
             auto& body = t.counting();
             t.b.add_break(t.b.add_case(t.b.add_if_else(body), cond("m < i")));
             t.exit_test(body, "i < n");
         },
         "", false},
        {"a break of a nested loop",
         [](Fixture& t) {
             auto& body = t.counting();
             // This break belongs to the inner While and leaves only that loop, so the outer one
             // still has a single exit.
             t.b.add_break(t.b.add_while(body).root());
             t.exit_test(body, "i < n");
         },
         "[b {i = 0}, If(0 < n: [For i[BA {i0 = 1 + i}, While[Break]]])] | i = i; i < n; 1 + i",
         true},
        {"two breaks",
         [](Fixture& t) {
             auto& body = t.counting();
             auto& test = t.b.add_if_else(body);
             t.b.add_break(t.b.add_case(test, cond("i < n")));
             t.b.add_break(t.b.add_case(test, symbolic::Not(cond("i < n"))));
         },
         "", false},
        {"cases that are no negation of each other",
         [](Fixture& t) {
             auto& body = t.counting();
             auto& test = t.b.add_if_else(body);
             t.b.add_continue(t.b.add_case(test, cond("i < n")));
             // At i = n neither case holds, so control reaches the end of the body without a
             // continue or break; the complement of i < n is n <= i.
             t.b.add_break(t.b.add_case(test, cond("i > n")));
         },
         "", false},
        {"an assignment after the exit test",
         [](Fixture& t) {
             auto& body = t.counting();
             auto& test = t.b.add_if_else(body, {{sym("x"), num(1)}});
             t.b.add_continue(t.b.add_case(test, cond("i < n")));
             t.b.add_break(t.b.add_case(test, symbolic::Not(cond("i < n"))));
         },
         "", false},
        {"a body that is only the exit test",
         [](Fixture& t) { t.exit_test(t.guarded_while(t.root, "i < n"), "i < n"); }, "", false},
        {"pointers in the condition",
         [](Fixture& t) {
             t.local("p", ptr(i64()));
             t.local("q", ptr(i64()));
             auto& body = t.guarded_while(t.root, "p < q");
             t.assign(body, "A[0]", "1");
             t.exit_test(body, "p < q");
         },
         "", false},
    };
    return table;
}

TEST(WhileToForConversionTest, ConvertsGuardedCountingLoops) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        Fixture t;
        c.build(t);
        t.f.validate();
        const std::string before = shape(t.root) + first_header(t.root);
        analysis::AnalysisManager am(t.f);
        EXPECT_EQ(WhileToForConversion().run(t.b, am, false), c.applied);
        EXPECT_EQ(shape(t.root) + first_header(t.root), c.after.empty() ? before : c.after);
        t.f.validate();
        // In each applied case the counter is i and its new container i0. The types must match, or
        // the next value could change when it passes through i0.
        if (c.applied) EXPECT_EQ(t.f.type("i0").print(), t.f.type("i").print());
    }
}

TEST(WhileToForConversionTest, KeepsWhatTheFunctionComputes) {
    for (const Case& c : cases()) {
        if (!c.applied) continue;
        SCOPED_TRACE(c.name);
        Fixture t;
        // Among the executed rows only one assigns x, yet x is stored into A[1] below, so the
        // others need this initial value.
        t.b.add_block(t.root, {{sym("x"), num(0)}});
        c.build(t);
        // What the counters hold after the loops.
        t.assign(t.root, "A[0]", "i");
        // The two final stores make leftover values observable: for n = 3 a counter stepping by 1
        // must end as 3, the value the While leaves, not as the last iteration's 2.
        t.assign(t.root, "A[1]", "x");
        auto f = t.take();
        EXPECT_TRUE(expect_same_results(
                        *f, WhileToForConversion(),
                        {Argument::array("A", "2 * size + 4"), Argument::value("m", "size - 1")})
                        .applied);
    }
}

// Without a guard on its first test the loop stays a While: at n = 0 it still runs its body
// once, which a For would not.
TEST(WhileToForConversionTest, UnguardedLoopStaysAWhile) {
    Fixture t;
    t.b.add_block(t.root, {{sym("i"), num(0)}});
    auto& body = t.b.add_while(t.root).root();
    t.assign(body, "A[i]", "7", {{sym("i"), ex("i + 1")}});
    t.exit_test(body, "i < n");
    auto f = t.take();
    EXPECT_FALSE(expect_same_results(*f, WhileToForConversion(), {Argument::array("A", "size + 1")})
                     .applied);
}

// k = 0; if (0 < n) { while { A[i] = k; k = k + 1; if (2 < k) { i = i + 1 }; test i < n } }:
// the counter moves in some iterations only, which a For's update would not follow.
TEST(WhileToForConversionTest, CounterInABranchStaysAWhile) {
    Fixture t;
    t.b.add_block(t.root, {{sym("i"), num(0)}, {sym("k"), num(0)}});
    auto& body = t.guarded_while(t.root, "0 < n");
    t.assign(body, "A[i]", "k", {{sym("k"), ex("k + 1")}});
    // k passes 2 on the third iteration: A[0] receives 0, 1 and 2 before i moves to 1, then A[1]
    // receives 3. A For stepping i each time would leave A[0] = 0 and A[1] = 1.
    t.b.add_block(t.b.add_case(t.b.add_if_else(body), cond("2 < k")), {{sym("i"), ex("i + 1")}});
    t.exit_test(body, "i < n");
    auto f = t.take();
    EXPECT_FALSE(
        expect_same_results(*f, WhileToForConversion(), {Argument::array("A", "size")}).applied);
}

}  // namespace
}  // namespace velk::test_support

namespace velk::test_support {
namespace {

// while { A[i] = k; k = k + 1, i = i + k (one transition); test i < n }: the transition reads
// the old k, the For's update would read the new one.
TEST(WhileToForConversionTest, UpdateReadingItsOwnTransitionStays) {
    Fixture t;
    t.b.add_block(t.root, {{sym("i"), num(0)}, {sym("k"), num(1)}});
    auto& body = t.guarded_while(t.root, "0 < n");
    // Starting from i = 0 and k = 1, this sets k to 2 and i to 0 + 1 = 1. An update run after the
    // body would see k = 2 and move i to 2, so A[1] would be skipped.
    t.assign(body, "A[i]", "k", {{sym("k"), ex("k + 1")}, {sym("i"), ex("i + k")}});
    t.exit_test(body, "i < n");
    auto f = t.take();
    EXPECT_FALSE(
        expect_same_results(*f, WhileToForConversion(), {Argument::array("A", "size")}).applied);
}

}  // namespace
}  // namespace velk::test_support
