/*
 * Checks that sequences nested directly in other sequences are spliced into their parent, and that
 * a nested sequence whose own transition assigns something stays. A table of small functions is
 * rewritten in place and compared by its printed shape; one more function is also executed before
 * and after the pass. In the shapes, brackets enclose a sequence, BA is a block that writes A, b
 * is a block without a statement, and braces hold the assignments made after an element.
 */
#include "passes/sequence_fusion.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "pass_fixture.h"
#include "support/differential_test.h"

namespace velk::test_support {
namespace {

using passes::SequenceFusion;

// void f(int64* A, int64 n) with an int64 local i.
struct Fixture : PassFixture {
    Fixture() {
        arg("A", ptr(i64()));
        arg("n", i64());
        local("i", i64());
    }
};

// One function to build, the shape expected after a single run, and the result that run must
// return.
struct Case {
    const char* name;
    std::function<void(Fixture&)> build;
    std::string after;
    bool applied;
};

TEST(SequenceFusionTest, FlattensNestedSequences) {
    const std::vector<Case> cases = {
        {"nothing nested",
         [](Fixture& t) {
             t.assign(t.root, "A[0]", "1");
             t.assign(t.root, "A[1]", "2");
         },
         "[BA, BA]", false},
        {"[A, [B, C], D] becomes [A, B, C, D], each keeping its transition",
         [](Fixture& t) {
             t.assign(t.root, "A[0]", "1");
             // Added without assignments, so its two blocks can move up unchanged between their
             // neighbours.
             auto& nested = t.b.add_sequence(t.root);
             t.b.add_block(nested, {{sym("i"), num(1)}});
             t.b.add_block(nested, {{sym("i"), num(2)}});
             t.b.add_block(t.root, {{sym("i"), num(3)}});
         },
         "[BA, b {i = 1}, b {i = 2}, b {i = 3}]", true},
        {"several levels in one run",
         [](Fixture& t) {
             // The innermost call runs first, so the block ends up three sequences below the root:
             // [[[[BA]]]] becomes [BA].
             t.assign(t.b.add_sequence(t.b.add_sequence(t.b.add_sequence(t.root))), "A[0]", "1");
         },
         "[BA]", true},
        {"loop bodies and cases stay, sequences inside them are flattened",
         [](Fixture& t) {
             // A loop's root is itself a sequence but belongs to the loop; only the one added
             // inside it goes, so For i[[BA]] becomes For i[BA].
             auto& loop = t.b.add_for(t.root, sym("i"), symbolic::Lt(sym("i"), sym("n")), num(0),
                                      ex("i + 1"));
             t.assign(t.b.add_sequence(loop.root()), "A[i]", "1");
             auto& if_else = t.b.add_if_else(t.root);
             t.assign(t.b.add_sequence(t.b.add_case(if_else, cond("n < 2"))), "A[0]", "2");
         },
         "[For i[BA], If(n < 2: [BA])]", true},
        {"an assigning transition keeps the nesting, not the nesting inside",
         [](Fixture& t) {
             // The assignment i = 5 belongs to the outer sequence, which therefore stays, while
             // the plain one inside it is dissolved; the run still counts as a change.
             auto& kept = t.b.add_sequence(t.root, {{sym("i"), num(5)}});
             t.assign(t.b.add_sequence(kept), "A[0]", "1");
         },
         "[[BA] {i = 5}]", true},
        {"an empty nested sequence disappears",
         [](Fixture& t) {
             // There are no children to move up, yet removing the sequence must be reported as a
             // change.
             t.b.add_sequence(t.root);
             t.assign(t.root, "A[0]", "1");
         },
         "[BA]", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh function for each case, since the pass rewrites it in place.
        Fixture t;
        c.build(t);
        analysis::AnalysisManager am(t.f);
        EXPECT_EQ(SequenceFusion().run(t.b, am, false), c.applied);
        EXPECT_EQ(shape(t.root), c.after);
        t.f.validate();
    }
}

// The nested sequence's assignment runs after all of its children; it must keep its place.
TEST(SequenceFusionTest, AssigningTransitionKeepsTheNesting) {
    Fixture t;
    // Execution sets i = 1, writes A[1] = 7 and A[2] = 8, then sets i = 11 and writes A[11] = 9.
    // Were the assignment lost, the last write would overwrite A[1]; the extra 16 elements make
    // room for index 11.
    auto& nested = t.b.add_sequence(t.root, {{sym("i"), ex("i + 10")}});
    t.b.add_block(nested, {{sym("i"), num(1)}});
    t.assign(nested, "A[i]", "7");
    t.assign(t.b.add_sequence(nested), "A[i + 1]", "8");
    t.assign(t.root, "A[i]", "9");
    auto f = t.take();
    auto result =
        expect_same_results(*f, SequenceFusion(), {Argument::array("A", "size + 16")});
    EXPECT_TRUE(result.applied);
    EXPECT_EQ(shape(result.rewritten->root()), "[[b {i = 1}, BA, BA] {i = 10 + i}, BA]");
}

}  // namespace
}  // namespace velk::test_support
