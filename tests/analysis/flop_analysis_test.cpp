/*
 * Checks the symbolic operation counts that FlopAnalysis gives to blocks, loops, branches and
 * sequences. Each test builds a small structured program with the fixture's builder and only then
 * asks the manager for the analysis, because the counts describe the program as it stands at that
 * moment. A null expression stands for an unknown count, while precise() tells whether the counts
 * are exact rather than approximated or missing. Tests that rebuild the program in the same
 * function must clear the root and invalidate the manager before they ask again. The last two
 * tests call helper methods of the analysis on hand-made expressions instead.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "analysis/analysis_fixture.h"
#include "analysis/flop_analysis.h"
#include "library_nodes/math/blas/dot_node.h"
#include "library_nodes/math/cmath/cmath_node.h"
#include "library_nodes/stdlib/malloc_node.h"
#include "symbolic/core/number.h"
#include "symbolic/special_functions.h"
#include "types/array.h"

namespace velk {
namespace {

using analysis::FlopAnalysis;
using namespace test_support;

// The manager is bound to the function before anything is added to it. That works because the
// analysis runs when flops() is called, not when the fixture is set up.
struct FlopAnalysisTest : AnalysisFixture, ::testing::Test {
    analysis::AnalysisManager manager{function};

    // A block with one tasklet per code, each reading and writing scalars.
    scf::Block& tasklets(scf::Sequence& parent, const std::vector<data_flow::TaskletCode>& codes) {
        scf::Block& block = builder.add_block(parent);
        for (data_flow::TaskletCode code : codes) {
            std::vector<std::string> inputs;
            // Connectors are numbered by the arity of the code, so a three-operand fp_fma gets
            // _in0, _in1 and _in2.
            for (std::size_t k = 0; k < data_flow::arity(code); ++k) {
                inputs.push_back("_in" + std::to_string(k));
            }
            auto& tasklet = builder.add_tasklet(block, code, "_out", inputs);
            for (const std::string& input : inputs) {
                // Every input gets an access node of its own, all on y, and every result goes to
                // x. The data plays no part in the expected counts; only the tasklet codes do.
                builder.add_computational_memlet(block, builder.add_access(block, "y"), tasklet,
                                                 input, {});
            }
            builder.add_computational_memlet(block, tasklet, "_out",
                                             builder.add_access(block, "x"), {});
        }
        return block;
    }
    // The general form, for tests that vary the condition, the start or the step.
    scf::For& add_loop(scf::Sequence& parent, const std::string& indvar,
                       const symbolic::Condition& condition, const symbolic::Expression& init,
                       const symbolic::Expression& update) {
        return builder.add_for(parent, s(indvar), condition, init, update);
    }
    // Counts from 0 while the variable is below the bound, in steps of 1, so the trip count is the
    // bound itself.
    scf::For& add_loop(scf::Sequence& parent, const std::string& indvar = "i",
                       const symbolic::Expression& bound = s("N")) {
        return add_loop(parent, indvar, symbolic::Lt(s(indvar), bound), n(0),
                        symbolic::add(s(indvar), symbolic::one()));
    }
    // Call this after the program is built. After a later change, call invalidate_all first, and
    // don't keep references to the earlier result.
    FlopAnalysis& flops() { return manager.get<FlopAnalysis>(); }

    // Both sides are expanded first, so that the same count passes in factored or multiplied-out
    // form. The null check is an ASSERT because the next line dereferences the expression; it
    // leaves only this helper, and the calling test goes on.
    static void expect_count(const symbolic::Expression& actual,
                             const symbolic::Expression& expected) {
        ASSERT_FALSE(actual.is_null()) << "expected " << expected->__str__();
        EXPECT_TRUE(symbolic::eq(symbolic::expand(actual), symbolic::expand(expected)))
            << actual->__str__() << " vs " << expected->__str__();
    }
};

TEST_F(FlopAnalysisTest, BlocksCountTheirTasklets) {
    using namespace data_flow;
    // A fused multiply-add counts as two operations, the addition as one and the integer addition
    // as none: 2 + 1 + 0 = 3.
    scf::Block& mixed = tasklets(root, {fp_fma, fp_add, int_add});
    scf::Block& empty = builder.add_block(root);
    scf::Block& assign_only = tasklets(root, {assign});
    // The two floating-point comparisons and the negation count one each; the integer codes add
    // nothing.
    scf::Block& compares = tasklets(root, {fp_olt, fp_uno, int_slt, int_smax, fp_neg});
    FlopAnalysis& analysis = flops();
    expect_count(analysis.get(&mixed), n(3));
    expect_count(analysis.get(&empty), n(0));
    expect_count(analysis.get(&assign_only), n(0));
    expect_count(analysis.get(&compares), n(3));
    // A sequence sums its children: 3 + 0 + 0 + 3 = 6.
    expect_count(analysis.get(&root), n(6));
    EXPECT_TRUE(analysis.precise());
}

TEST_F(FlopAnalysisTest, LibraryNodesCountTheirOwn) {
    // The block's own fp_mul is counted together with the dot product. The product of N elements
    // takes N multiplications and N - 1 additions, and the extra tasklet brings the total to 2 *
    // N.
    scf::Block& dot = tasklets(root, {data_flow::fp_mul});
    builder.add_library_node<math::blas::DotNode>(dot, DebugInfo{},
                                                  data_flow::ImplementationType_NONE,
                                                  math::blas::BLAS_Precision::d, s("N"), n(1),
                                                  n(1));
    scf::Block& call = builder.add_block(root);
    builder.add_library_node<math::cmath::CMathNode>(call, DebugInfo{},
                                                     math::cmath::CMathFunction::sin,
                                                     types::PrimitiveType::Double);
    FlopAnalysis& analysis = flops();
    expect_count(analysis.get(&dot), symbolic::mul(n(2), s("N")));
    expect_count(analysis.get(&call), n(1));
    EXPECT_TRUE(analysis.precise());
}

TEST_F(FlopAnalysisTest, NodesWithoutACountMakeTheirBlockUnknown) {
    // A Malloc node, and a kind without a count of its own (offloading nodes count alike).
    scf::Block& allocation = builder.add_block(root);
    builder.add_library_node<stdlib::MallocNode>(allocation, DebugInfo{}, n(8));
    auto& loop = add_loop(root);
    // The fp_add beside the uncounted node can't rescue the block: one unknown part makes the
    // whole block unknown.
    scf::Block& other = tasklets(loop.root(), {data_flow::fp_add});
    builder.add_library_node<SizedLibraryNode>(other, DebugInfo{}, symbolic::SymbolSet{});
    scf::Block& counted = tasklets(root, {data_flow::fp_add});
    FlopAnalysis& analysis = flops();
    // An unknown count shows in two ways. A block or a for loop has no entry at all, while a
    // sequence has an entry that holds null, so contains() alone doesn't tell that a count is
    // known.
    EXPECT_FALSE(analysis.contains(&allocation));
    EXPECT_TRUE(analysis.get(&allocation).is_null());
    EXPECT_FALSE(analysis.contains(&other));
    EXPECT_FALSE(analysis.contains(&loop));  // its body is unknown
    EXPECT_TRUE(analysis.contains(&loop.root()));
    EXPECT_TRUE(analysis.get(&loop.root()).is_null());
    EXPECT_TRUE(analysis.contains(&root));
    EXPECT_TRUE(analysis.get(&root).is_null());
    expect_count(analysis.get(&counted), n(1));  // still counted
    EXPECT_FALSE(analysis.precise());
}

TEST_F(FlopAnalysisTest, ALoopCountsTripsTimesBody) {
    auto& loop = add_loop(root);
    tasklets(loop.root(), {data_flow::fp_mul, data_flow::fp_add});  // a multiply-add
    FlopAnalysis& analysis = flops();
    // Two operations in the body times N trips; the root holds nothing else and so has the same
    // count.
    expect_count(analysis.get(&loop), symbolic::mul(n(2), s("N")));
    expect_count(analysis.get(&root), symbolic::mul(n(2), s("N")));
    EXPECT_TRUE(analysis.precise());
}

TEST_F(FlopAnalysisTest, TripCountsAreExact) {
    struct Case {
        std::int64_t bound, step, trips;
    };
    // 0, 3, 6, 9 are four iterations; a loop that does not run counts none.
    for (const Case& c : std::vector<Case>{{10, 3, 4}, {9, 3, 3}, {10, 1, 10}, {1, 4, 1},
                                           {0, 4, 0}, {12, 4, 3}}) {
        SCOPED_TRACE(std::to_string(c.bound) + " by " + std::to_string(c.step));
        // Clear the program first, then drop the results, since those of the previous case refer
        // to nodes that are gone.
        builder.remove_children(root);
        manager.invalidate_all();
        auto& loop = add_loop(root, "i", symbolic::Lt(s("i"), n(c.bound)), n(0),
                              symbolic::add(s("i"), n(c.step)));
        tasklets(loop.root(), {data_flow::fp_fma});
        // Two operations per trip, so the bound 10 with step 3 must give 2 * 4 = 8.
        expect_count(flops().get(&loop), n(2 * c.trips));
    }
    // A symbolic bound with a larger step keeps the integer division.
    builder.remove_children(root);
    manager.invalidate_all();
    auto& loop = add_loop(root, "i", symbolic::Lt(s("i"), s("N")), n(0),
                          symbolic::add(s("i"), n(4)));
    tasklets(loop.root(), {data_flow::fp_add});
    // The trip count rounds up: for N = 9, (9 + 3) div 4 = 3, the iterations 0, 4 and 8.
    expect_count(flops().get(&loop), symbolic::div(symbolic::add(s("N"), n(3)), n(4)));
}

TEST_F(FlopAnalysisTest, UpdatesThatDoNotStepUpAreUncounted) {
    builder.add_container("S", i64(), true);
    // Reading E[i] bounds i by E's extent, 0 to 9, whatever the update: only the step can
    // make these loops uncountable.
    builder.add_container("E", types::Array(f64(), n(10)), true);
    const symbolic::Expression i = s("i");
    // None of these has the form i plus an amount known to be positive. From the start 0, for
    // instance, 2 * i stays at 0 for ever.
    const std::vector<std::pair<std::string, symbolic::Expression>> updates = {
        {"step 0", symbolic::mul(n(2), i)},
        {"downward", symbolic::sub(i, n(1))},
        {"step of unknown sign", symbolic::add(i, s("S"))},
        {"scaling", symbolic::add(symbolic::mul(n(2), i), n(1))},
        {"not affine", symbolic::mul(i, i)},
    };
    for (const auto& [name, update] : updates) {
        SCOPED_TRACE(name);
        builder.remove_children(root);
        manager.invalidate_all();
        auto& loop = add_loop(root, "i", symbolic::Lt(i, s("N")), n(0), update);
        tasklets(loop.root(), {data_flow::fp_add});
        copy(loop.root(), "x", "E[i]");
        FlopAnalysis& analysis = flops();
        // The unknown loop makes the enclosing root unknown too.
        EXPECT_TRUE(analysis.get(&loop).is_null());
        EXPECT_TRUE(analysis.get(&root).is_null());
        EXPECT_FALSE(analysis.precise());
    }
}

TEST_F(FlopAnalysisTest, ASymbolicStepProvenPositiveIsCounted) {
    builder.add_container("S", i64(), true);
    symbolic::AssumptionMap known;
    // The fixture's manager knows nothing about the sign of S, so this test needs a second one
    // that is given S >= 1. The assumption records its lower bound in two places, and both are set
    // to the same value.
    symbolic::Assumption step(s("S"));
    step.add_lower_bound(n(1));
    step.lower_bound_deprecated(n(1));
    known.emplace(s("S"), step);
    analysis::AnalysisManager with_step(function, known);
    auto& loop = add_loop(root, "i", symbolic::Lt(s("i"), s("N")), n(0),
                          symbolic::add(s("i"), s("S")));
    tasklets(loop.root(), {data_flow::fp_add});
    // The usual rounding up with a symbolic step: N = 10 and S = 3 give (10 - 1 + 3) div 3 = 4, as
    // in the table of exact trip counts.
    expect_count(with_step.get<FlopAnalysis>().get(&loop),
                 symbolic::div(symbolic::add(symbolic::sub(s("N"), n(1)), s("S")), s("S")));
}

TEST_F(FlopAnalysisTest, TriangularNestIsApproximated) {
    auto& outer = add_loop(root);
    auto& inner = add_loop(outer.root(), "j", s("i"));
    tasklets(inner.root(), {data_flow::fp_add});
    FlopAnalysis& analysis = flops();
    // Inside the inner loop i stands for half its range, (N - 1) div 2.
    const symbolic::Expression half = symbolic::div(symbolic::sub(s("N"), n(1)), n(2));
    // The inner loop runs i times, which depends on the outer iteration, so a typical value
    // replaces i. For N = 5 the total is 5 * 2 = 10, which equals 0 + 1 + 2 + 3 + 4; for N = 4 it
    // is 4 * 1 = 4 instead of 6. Hence the result is not precise.
    expect_count(analysis.get(&inner), half);
    expect_count(analysis.get(&outer), symbolic::mul(s("N"), half));
    EXPECT_FALSE(analysis.precise());
}

TEST_F(FlopAnalysisTest, BranchesCountTheirLargestCase) {
    using namespace data_flow;
    auto& if_else = builder.add_if_else(root);
    tasklets(builder.add_case(if_else, symbolic::Lt(s("N"), n(2))), {fp_add, fp_add, fp_add});
    tasklets(builder.add_case(if_else, symbolic::Ge(s("N"), n(2))), {fp_fma, fp_fma, fp_add});
    FlopAnalysis& analysis = flops();
    // The cases cost 3 and 2 + 2 + 1 = 5, and the larger one is taken. Which case runs is not
    // known, so the count is not precise.
    expect_count(analysis.get(&if_else), n(5));
    EXPECT_FALSE(analysis.precise());

    builder.remove_children(root);
    manager.invalidate_all();
    // With no cases there is nothing to choose between, and the count is an exact 0.
    auto& no_cases = builder.add_if_else(root);
    expect_count(flops().get(&no_cases), n(0));
    EXPECT_TRUE(flops().precise());
}

TEST_F(FlopAnalysisTest, WhileLoopsAndJumps) {
    auto& while_loop = builder.add_while(root);
    scf::Block& body = builder.add_block(while_loop.root());
    auto& stop = builder.add_break(while_loop.root());
    auto& loop = add_loop(root);
    auto& next = builder.add_continue(loop.root());
    auto& ret = builder.add_return(root, "");
    FlopAnalysis& analysis = flops();
    // Unlike a for loop with an unknown body, a while loop does have an entry, but it holds null
    // because its number of trips is unknown.
    EXPECT_TRUE(analysis.contains(&while_loop));
    EXPECT_TRUE(analysis.get(&while_loop).is_null());
    expect_count(analysis.get(&body), n(0));
    // The casts give the three jump types one common pointer type, which the braced list needs.
    for (const scf::ControlFlowNode* jump : {static_cast<scf::ControlFlowNode*>(&stop),
                                             static_cast<scf::ControlFlowNode*>(&next),
                                             static_cast<scf::ControlFlowNode*>(&ret)}) {
        expect_count(analysis.get(jump), n(0));
    }
    EXPECT_FALSE(analysis.precise());
}

TEST_F(FlopAnalysisTest, CountsValidForCode) {
    const symbolic::Expression twice_n = symbolic::mul(n(2), s("N"));
    // A usable count comes back unchanged. Infinity, a dynamic size or a null input gives null,
    // even when it is only one term of a larger expression.
    EXPECT_TRUE(symbolic::eq(FlopAnalysis::get_if_valid_for_codegen(twice_n), twice_n));
    EXPECT_TRUE(FlopAnalysis::get_if_valid_for_codegen(
                    symbolic::mul(s("N"), symcore::infinity())).is_null());
    EXPECT_TRUE(FlopAnalysis::get_if_valid_for_codegen(
                    symbolic::add(n(1), symbolic::dynamic_sizeof(s("A")))).is_null());
    EXPECT_TRUE(FlopAnalysis::get_if_valid_for_codegen(symbolic::Expression()).is_null());
}

TEST_F(FlopAnalysisTest, ChoosingBounds) {
    // Sets are compared by the printed form of their elements, in the order of the set.
    auto texts = [](const symbolic::ExpressionSet& set) {
        std::vector<std::string> result;
        for (const symbolic::Expression& e : set) result.push_back(e->__str__());
        return result;
    };
    FlopAnalysis analysis(function);
    const symbolic::SymbolSet parameters{s("N")};
    const symbolic::ExpressionSet infinities{symcore::infinity(), symcore::negative_infinity()};
    // When no candidate qualifies, the set comes back as it was rather than empty.
    EXPECT_EQ(texts(analysis.choose_bounds(parameters, infinities)), texts(infinities));
    const symbolic::ExpressionSet others{s("i"), symbolic::add(s("j"), n(1))};
    EXPECT_EQ(texts(analysis.choose_bounds(parameters, others)), texts(others));
    const symbolic::ExpressionSet mixed{n(4), s("N"), s("i"), symcore::infinity(),
                                        symbolic::dynamic_sizeof(s("N"))};
    // As soon as some candidates qualify, only they remain: constants and expressions over the
    // parameters. The symbol i is not a parameter, and the dynamic size is dropped although N is
    // one.
    EXPECT_EQ(texts(analysis.choose_bounds(parameters, mixed)),
              texts(symbolic::ExpressionSet{n(4), s("N")}));
}

}  // namespace
}  // namespace velk
