// A counted loop as the front end writes it, rotated (body first, exit test last) under a
// guard, through the loop passes in the order the simplification runs them.

#include <gtest/gtest.h>

#include <string>

#include "pass_fixture.h"
#include "passes/condition_elimination.h"
#include "passes/dead_data_elimination.h"
#include "passes/for2map_pass.h"
#include "passes/iterator_to_indvar.h"
#include "passes/loop_normalization.h"
#include "passes/symbol_propagation.h"
#include "passes/type_minimization.h"
#include "passes/visitor_pass.h"
#include "passes/while_to_for_conversion.h"
#include "support/differential_test.h"

namespace velk::test_support {
namespace {

// void f(int64* A, int64* B, int64 n) with int64 locals i and s.
struct Fixture : PassFixture {
    Fixture() {
        arg("A", ptr(i64()));
        arg("B", ptr(i64()));
        arg("n", i64());
        local("i", i64());
        local("s", i64());
    }

    // i = 0; if (i < n) { while { <body>; i = i + 1; if (i < n) continue; else break } }, where
    // the body's last block carries the increment.
    scf::Sequence& rotated_loop() {
        // The guard is needed because the body runs before its exit test: with n = 0 nothing may
        // execute. With n = 3 the body sees 0, 1 and 2, then the test finds 3 < 3 false and
        // breaks. Callers must add the block with the increment to the returned body, then call
        // exit_test.
        b.add_block(root, {{sym("i"), num(0)}});
        auto& guard = b.add_if_else(root);
        auto& body = b.add_while(b.add_case(guard, cond("i < n"))).root();
        return body;
    }
    // Must be the last thing added to the body, after the increment, so that the test sees the new
    // i. The two conditions are complementary, so every iteration ends in either continue or
    // break.
    void exit_test(scf::Sequence& body) {
        auto& test = b.add_if_else(body);
        b.add_continue(b.add_case(test, cond("i < n")));
        b.add_break(b.add_case(test, symbolic::Not(cond("i < n"))));
    }
};

// Gives the text "init; condition; update". The symbolic library orders the terms of a sum itself,
// which is why i + 1 is expected as 1 + i.
std::string header(const scf::StructuredLoop& loop) {
    return loop.init()->__str__() + "; " + loop.condition()->__str__() + "; " +
           loop.update()->__str__();
}

// The loop passes of the simplification, in its order, each to a fixed point.
bool normalize_loops(builder::StructuredVELKBuilder& b, analysis::AnalysisManager& am) {
    // The return value reflects this conversion and the condition elimination; the results of the
    // other passes are not part of it.
    bool applied = passes::WhileToForConversion().run(b, am, false);
    passes::SymbolPropagation().run(b, am, false);
    passes::VisitorPass<passes::ConditionElimination> elimination;
    while (elimination.run(b, am, false)) applied = true;
    passes::VisitorPass<passes::LoopNormalization> normalization;
    normalization.run(b, am, false);
    normalization.run(b, am, false);
    passes::DeadDataElimination().run(b, am, false);
    return applied;
}

// Expects the loop as first child of a sequence that is the second child of the root, behind the
// block that set i. A reference cast throws std::bad_cast on another node type, so this does not
// fit the reduction test, where a leading block shifts the positions.
const scf::StructuredLoop& only_loop(const StructuredVELK& f) {
    const auto& nested = dynamic_cast<const scf::Sequence&>(f.root().at(1).first);
    return dynamic_cast<const scf::StructuredLoop&>(nested.at(0).first);
}

TEST(CountedWhileChainTest, PassNames) {
    EXPECT_EQ(passes::WhileToForConversion().name(), "WhileToForConversion");
    EXPECT_EQ(passes::VisitorPass<passes::ConditionElimination>().name(), "ConditionElimination");
    EXPECT_EQ(passes::VisitorPass<passes::LoopNormalization>().name(), "LoopNormalization");
    EXPECT_EQ(passes::VisitorPass<passes::IteratorToIndvar>().name(), "IteratorToIndvar");
    EXPECT_EQ(passes::VisitorPass<passes::TypeMinimization>().name(), "TypeMinimization");
    EXPECT_EQ(passes::For2MapPass().name(), "For2Map");
}

TEST(CountedWhileChainTest, IndependentLoopBecomesASequentialMap) {
    Fixture t;
    auto& body = t.rotated_loop();
    // The increment sits on the transition of this block, so A[i] and B[i] still use the old i.
    t.compute(body, "A[i]", df::int_mul, {"B[i]", "2"}, {{sym("i"), ex("i + 1")}});
    t.exit_test(body);
    auto f = t.take();

    auto loops = expect_same_results(*f, normalize_loops,
                                     {Argument::array("A", "size"), Argument::array("B", "size")});
    ASSERT_TRUE(loops.applied);
    // The guard has become a plain nested sequence, and the block that set i = 0 has lost its
    // assignment because the loop header now carries it.
    EXPECT_EQ(shape(loops.rewritten->root()), "[b, [For i[BA]]]");
    EXPECT_EQ(header(only_loop(*loops.rewritten)), "0; i < n; 1 + i");

    // The second comparison starts from the output of the first, so a failure points to the map
    // conversion alone.
    auto map = expect_same_results(*loops.rewritten, passes::For2MapPass(),
                                   {Argument::array("A", "size"), Argument::array("B", "size")});
    ASSERT_TRUE(map.applied);
    EXPECT_EQ(shape(map.rewritten->root()), "[b, [Map i[BA]]]");
    const auto& converted = dynamic_cast<const scf::Map&>(only_loop(*map.rewritten));
    EXPECT_EQ(converted.schedule_type().value(), "SEQUENTIAL");
    EXPECT_EQ(header(converted), "0; i < n; 1 + i");
}

TEST(CountedWhileChainTest, ReductionStaysAForLoop) {
    Fixture t;
    t.assign(t.root, "s", "0");
    auto& body = t.rotated_loop();
    // Each iteration reads the s left by the one before: B = {1, 2, 3} gives 1, 3, 6. That
    // dependence is why the loop must not become a map.
    t.compute(body, "s", df::int_add, {"s", "B[i]"}, {{sym("i"), ex("i + 1")}});
    t.exit_test(body);
    t.assign(t.root, "A[0]", "s");
    auto f = t.take();

    auto loops = expect_same_results(*f, normalize_loops,
                                     {Argument::array("A", "1"), Argument::array("B", "size")});
    ASSERT_TRUE(loops.applied);
    auto map = expect_same_results(*loops.rewritten, passes::For2MapPass(),
                                   {Argument::array("A", "1"), Argument::array("B", "size")});
    EXPECT_FALSE(map.applied);
    EXPECT_EQ(shape(map.rewritten->root()), "[Bs, b, [For i[Bs]], BA]");
}

}  // namespace
}  // namespace velk::test_support
