/*
 * Checks loop normalization from two sides: the exact text of the loop header and first subscript
 * after the pass, and the results of the function with and without the rewrite. One table of cases
 * feeds both checks, and each case builds its loop into a new fixture, so cases share nothing but
 * the table. Cases marked as not applied pin down where the pass must keep out. The later tests
 * build their own functions for what the table does not cover: the value the loop variable ends
 * with, bounds that change inside the body, and unsigned types.
 */
#include "passes/loop_normalization.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "pass_fixture.h"
#include "support/differential_test.h"
#include "support/either_sign_step.h"

namespace velk::test_support {
namespace {

using Normalization = passes::VisitorPass<passes::LoopNormalization>;

// "a && b && ...", which the expression reader does not take.
symbolic::Condition conjunction(const std::string& text) {
    // Splits at the first separator and recurses on the rest, so "a && b && c" becomes And(a,
    // And(b, c)). The separator includes both spaces, four characters in all; "a&&b" would reach
    // the expression reader whole.
    const auto split = text.find(" && ");
    if (split == std::string::npos) return cond(text);
    return symbolic::And(cond(text.substr(0, split)), conjunction(text.substr(split + 4)));
}

// void f(int64* A, int64* B, int64 n, int64 m) with int64 locals i, j, k, x.
struct Fixture : PassFixture {
    Fixture() {
        arg("A", ptr(i64()));
        arg("B", ptr(i64()));
        arg("n", i64());
        arg("m", i64());
        for (const char* name : {"i", "j", "k", "x"}) local(name, i64());
    }
    // Takes its strings in the order of a written for header, while add_for wants the condition
    // before the init. Both are expressions, so keep that swap in mind when editing the call.
    scf::For& loop(scf::Sequence& parent, const std::string& init, const std::string& condition,
                   const std::string& update, const char* v = "i") {
        return b.add_for(parent, sym(v), conjunction(condition), ex(init), ex(update));
    }
    // A loop whose body writes A[i] = 1: the variable only indexes memory.
    scf::For& indexing(scf::Sequence& parent, const std::string& init, const std::string& condition,
                       const std::string& update) {
        scf::For& l = loop(parent, init, condition, update);
        assign(l.root(), "A[i]", "1");
        return l;
    }
    // A loop whose body writes A[0] = i: a tasklet reads the variable.
    scf::For& reading(scf::Sequence& parent, const std::string& init, const std::string& condition,
                      const std::string& update) {
        scf::For& l = loop(parent, init, condition, update);
        assign(l.root(), "A[0]", "i");
        return l;
    }
};

// "init; condition; update" of the first loop of the root, then the first body index.
std::string header(const scf::Sequence& root) {
    // The cast is to a reference and throws std::bad_cast unless the first child of the root is a
    // loop, so a case must add its loop before anything else.
    const auto& l = dynamic_cast<const scf::StructuredLoop&>(root.at(0).first);
    std::string text =
        l.init()->__str__() + "; " + l.condition()->__str__() + "; " + l.update()->__str__();
    // Looks only at blocks directly in the body, not inside nested loops. Memlets with an empty
    // subset, such as the one that reads the scalar i, are skipped, so "A[0] = i" yields the
    // subscript 0. The "A[" is fixed text, whatever container the memlet touches.
    for (std::size_t k = 0; k < l.root().size(); ++k) {
        if (const auto* block = dynamic_cast<const scf::Block*>(&l.root().at(k).first)) {
            for (const df::Memlet& memlet : block->dataflow().edges()) {
                if (!memlet.subset().empty())
                    return text + " | A[" + memlet.subset()[0]->__str__() + "]";
            }
        }
    }
    // Reached when no direct block has a subscripted memlet, as in the nested loop case, whose
    // expected text therefore ends after the update.
    return text;
}

// The expected text in after is matched exactly, including the order in which symbolic expressions
// print their terms: "i < n - 3" is written "i < -3 + n". For a case that is not applied it still
// shows the condition as printed, so "i > 0" appears as "0 < i".
struct Case {
    const char* name;
    std::function<void(Fixture&)> build;
    std::string after;
    bool applied;
};

// Two rows worked through. Shifting "3; i < n" with n = 5: the original writes A[3] and A[4]; the
// new loop runs i = 0, 1 below -3 + 5 = 2 and writes A[3 + i], the same elements. Reversing "n -
// 1; i > 0" with n = 4: the original writes A[3], A[2], A[1]; the new loop runs i = 1, 2, 3 and
// writes A[-i + 4], the same elements in the same order.
const std::vector<Case>& cases() {
    static const std::vector<Case> table = {
        {"shifted to start at 0", [](Fixture& t) { t.indexing(t.root, "3", "i < n", "i + 1"); },
         "0; i < -3 + n; 1 + i | A[3 + i]", true},
        {"two clauses shifted by substitution",
         [](Fixture& t) { t.indexing(t.root, "1", "i < n && i < m", "i + 2"); },
         "0; And(1 + i < m, 1 + i < n); 2 + i | A[1 + i]", true},
        {"counting down reversed",
         [](Fixture& t) { t.indexing(t.root, "n - 1", "i > 0", "i - 1"); },
         "1; i < n; 1 + i | A[-i + n]", true},
        {"i != n counting up", [](Fixture& t) { t.indexing(t.root, "0", "i != n", "i + 1"); },
         "0; i < n; 1 + i | A[i]", true},
        {"the init dropped from a maximum",
         [](Fixture& t) { t.indexing(t.root, "0", "i < max(0, n)", "i + 1"); },
         "0; i < n; 1 + i | A[i]", true},
        {"already normal", [](Fixture& t) { t.indexing(t.root, "0", "i < n", "i + 1"); },
         "0; i < n; 1 + i | A[i]", false},
        {"i != n counting down", [](Fixture& t) { t.reading(t.root, "n + 4", "i != n", "i - 1"); },
         "4 + n; n < i; -1 + i | A[0]", true},
        {"i != n stays where the body sets i",
         [](Fixture& t) {
             scf::For& l = t.reading(t.root, "0", "i != n", "i + 1");
             // With this second increment i moves by two per iteration and can step over n: for n
             // = 3 it takes 0, 2, 4 and never equals 3, while "i < n" would stop at 4. The two
             // conditions are then not interchangeable.
             t.b.add_block(l.root(), {{sym("i"), ex("i + 1")}});
         },
         "0; i != n; 1 + i | A[0]", false},
        {"i != n by twos stays", [](Fixture& t) { t.reading(t.root, "0", "i != n", "i + 2"); },
         "0; i != n; 2 + i | A[0]", false},
        {"2i + 1 != n solved for i",
         [](Fixture& t) { t.reading(t.root, "0", "2*i + 1 != n", "i + 1"); },
         "0; i < idiv(-1 + n, 2); 1 + i | A[0]", true},
        {"both sides use i", [](Fixture& t) { t.reading(t.root, "0", "i != i + n", "i + 1"); },
         "0; i != i + n; 1 + i | A[0]", false},
        {"a maximum without the init",
         [](Fixture& t) { t.reading(t.root, "0", "i < max(k, n)", "i + 1"); },
         "0; i < max(k, n); 1 + i | A[0]", false},
        {"a maximum of three",
         [](Fixture& t) { t.reading(t.root, "0", "i < max(0, k, n)", "i + 1"); },
         "0; i < max(0, k, n); 1 + i | A[0]", false},
        {"a tasklet reads the variable: not shifted",
         [](Fixture& t) { t.reading(t.root, "3", "i < n", "i + 1"); }, "3; i < n; 1 + i | A[0]",
         false},
        {"a transition assigns it: not shifted",
         [](Fixture& t) {
             scf::For& l = t.indexing(t.root, "3", "i < n", "i + 1");
             // The subscript alone could absorb a shift, but x receives the value of i itself,
             // which a shifted loop would make three too small.
             t.b.add_block(l.root(), {{sym("x"), ex("i")}});
         },
         "3; i < n; 1 + i | A[i]", false},
        {"a symbolic init is not shifted",
         [](Fixture& t) { t.indexing(t.root, "m", "i < n", "i + 1"); }, "m; i < n; 1 + i | A[i]",
         false},
        {"counting down with two clauses is not reversed",
         [](Fixture& t) { t.indexing(t.root, "n", "i > 0 && i > m", "i - 1"); },
         "n; And(0 < i, m < i); -1 + i | A[i]", false},
        // The condition is only brought into its normal form: neither relation alone holds.
        {"a step of either sign is neither shifted nor reversed",
         [](Fixture& t) {
             // Built directly with add_for because the condition comes as a ready symbolic
             // expression, not as text that conjunction could split. The step is m, whose sign is
             // unknown when the pass runs.
             scf::For& l = t.b.add_for(t.root, sym("i"),
                                       either_sign_condition(sym("i"), ex("n"), sym("m")), ex("3"),
                                       ex("i + m"));
             t.assign(l.root(), "A[i]", "1");
         },
         "3; And(Or(0 < m, m < 0), Or(0 < m, n < i), Or(i < n, m < 0), Or(i < n, n < i)); i + m | A[i]",
         true},
        {"counting down by two is left alone",
         [](Fixture& t) { t.indexing(t.root, "n", "i > 0", "i - 2"); }, "n; 0 < i; -2 + i | A[i]",
         false},
        {"a nested header reads the variable: only the nested loop changes",
         [](Fixture& t) {
             // The inner init reads the outer i, so the outer loop has to keep its start at 2. The
             // outer body holds just the inner loop, and the header text shows the outer loop
             // alone.
             scf::For& outer = t.loop(t.root, "2", "i < n", "i + 1");
             scf::For& inner = t.loop(outer.root(), "i", "j < m", "j + 1", "j");
             t.assign(inner.root(), "A[j]", "1");
         },
         "2; i < n; 1 + i", false},
    };
    return table;
}

TEST(LoopNormalizationTest, NormalizesHeaders) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        Fixture t;
        c.build(t);
        // Validated before and after the pass, so a malformed case is told apart from a rewrite
        // that breaks the function.
        t.f.validate();
        analysis::AnalysisManager am(t.f);
        EXPECT_EQ(Normalization().run(t.b, am, false), c.applied);
        EXPECT_EQ(header(t.root), c.after);
        t.f.validate();
    }
}

TEST(LoopNormalizationTest, KeepsWhatTheFunctionComputes) {
    for (const Case& c : cases()) {
        if (!c.applied) continue;
        SCOPED_TRACE(c.name);
        Fixture t;
        c.build(t);
        // Reads i after the loop, which makes its final value part of the compared results. A
        // rewrite that changes the range of i must put the original final value back.
        t.assign(t.root, "B[0]", "i");
        auto f = t.take();
        // n = 2 * size + 1 is odd, so "2*i + 1 != n" is met exactly at i = size; with an even n
        // that loop would never hit its bound. m = size - 1 is negative at size 0, zero at size 1
        // and positive above, which covers each direction of the either-sign step. A has room
        // beyond the highest index n - 1 = 2 * size.
        EXPECT_TRUE(expect_same_results(
                        *f, Normalization(),
                        {Argument::array("A", "2 * size + 8"), Argument::array("B", "1"),
                         Argument::value("n", "2 * size + 1"), Argument::value("m", "size - 1")})
                        .applied);
    }
}

}  // namespace
}  // namespace velk::test_support

namespace velk::test_support {
namespace {

// i = 0; for j < 2 { B[j] = i; for (i = 3; i < n; i++) A[i] = 1 {x = i}; B[j + 2] = x }: the
// shifted loop leaves i three short, also when it runs no iteration; the loop's transition and
// the next outer iteration read it.
TEST(LoopNormalizationTest, ShiftedLoopKeepsTheFinalValue) {
    Fixture t;
    // Gives i a defined value for the first B[j] = i; in the second outer iteration that read sees
    // what the inner loop left. With n = 5 the inner loop ends at i = 5, with n = 2 it runs no
    // iteration and leaves i = 3.
    t.b.add_block(t.root, {{sym("i"), num(0)}});
    scf::For& outer = t.loop(t.root, "0", "j < 2", "j + 1", "j");
    t.assign(outer.root(), "B[j]", "i");
    auto& inner = t.b.add_for(outer.root(), sym("i"), cond("i < n"), num(3), ex("i + 1"),
                              {{sym("x"), sym("i")}});
    t.assign(inner.root(), "A[i]", "1");
    t.assign(outer.root(), "B[j + 2]", "x");
    auto f = t.take();
    auto result = expect_same_results(
        *f, Normalization(), {Argument::array("A", "size + 3"), Argument::array("B", "4")});
    EXPECT_TRUE(result.applied);
    // The loop's transition now restores i: for n = 5 the shifted loop ends at 2 and 3 + 2 = 5,
    // for n = 2 it ends at 0 and 3 + 0 = 3. The old transition x = i moves to an empty block
    // behind it, so that it reads the restored i.
    EXPECT_EQ(shape(result.rewritten->root()),
              "[b {i = 0}, For j[BB, For i[BA] {i = 3 + i}, b {x = i}, BB]]");
}

// for (i = m; k < i; i--) { A[i] = 1; m = m - 1 } (or k = k + 1, the bound): the reversed
// body would index from the start and bound as they are in each iteration, not as the loop
// began.
TEST(LoopNormalizationTest, ReversedLoopKeepsItsBounds) {
    for (const char* change : {"m - 1", "k + 1"}) {
        SCOPED_TRACE(change);
        Fixture t;
        t.b.add_block(t.root, {{sym("k"), num(0)}});
        scf::For& l = t.indexing(t.root, "m", "k < i", "i - 1");
        // The first character of the change names the symbol it assigns, which works because both
        // names are one letter long.
        const symbolic::Symbol changed = sym(std::string(change).substr(0, 1));
        t.b.add_block(l.root(), {{changed, ex(change)}});
        auto f = t.take();
        EXPECT_FALSE(
            expect_same_results(*f, Normalization(),
                                {Argument::array("A", "size + 1"), Argument::value("m", "size")})
                .applied);
    }
}

}  // namespace
}  // namespace velk::test_support

namespace velk::test_support {
namespace {

// for (i = 3; i < n; i++) A[i] = 1 with n of each kind: shifted, n - 3 would wrap around for an
// unsigned n below 3 and the loop run on.
TEST(LoopNormalizationTest, UnsignedBoundIsNotShifted) {
    for (types::PrimitiveType kind : {types::PrimitiveType::UInt64, types::PrimitiveType::UInt32,
                                      types::PrimitiveType::Int32}) {
        SCOPED_TRACE(static_cast<int>(kind));
        // Uses the plain PassFixture because the Fixture above declares i and n as int64, and here
        // both must have the kind under test.
        PassFixture t;
        t.arg("A", ptr(i64()));
        t.arg("n", scalar(kind));
        t.local("i", scalar(kind));
        auto& l = t.b.add_for(t.root, sym("i"), cond("i < n"), num(3), ex("i + 1"));
        t.assign(l.root(), "A[i]", "1");
        auto f = t.take();
        // Results must agree for every kind, but the rewrite is expected for the signed one alone.
        EXPECT_EQ(
            expect_same_results(*f, Normalization(), {Argument::array("A", "size + 4")}).applied,
            kind == types::PrimitiveType::Int32);
    }
}

}  // namespace
}  // namespace velk::test_support
