// Loops after a Return, which no path reaches: the per-loop analyses have nothing for them, and
// every pass that reads those results leaves such loops as they are instead of failing.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "pass_fixture.h"
#include "passes/for2map_pass.h"
#include "passes/perfect_loop_distribution.h"
#include "passes/pipeline.h"
#include "passes/simplify.h"
#include "passes/stride_minimization.h"
#include "passes/visitor_pass.h"
#include "support/differential_test.h"

namespace velk::test_support {
namespace {

// x = A[0]; return x; then the loops the case builds.
std::unique_ptr<StructuredVELK> returns_before(const std::function<void(PassFixture&)>& loops) {
    PassFixture t("f", i64());
    t.arg("A", ptr(i64()));
    t.arg("B", ptr(i64()));
    t.arg("n", i64());
    for (const char* name : {"x", "i", "j"}) t.local(name, i64());
    t.assign(t.root, "x", "A[0]");
    t.b.add_return(t.root, "x");
    loops(t);
    return t.take();
}

TEST(LoopsAfterReturnTest, PassesLeaveThemAlone) {
    const auto copy_loop = [](PassFixture& t) {
        auto& loop = t.b.add_for(t.root, sym("i"), cond("i < n"), num(0), ex("i + 1"));
        t.assign(loop.root(), "A[i]", "B[i]");
    };
    // Imperfect: a statement beside the inner loop.
    const auto imperfect_nest = [](PassFixture& t) {
        auto& outer = t.b.add_for(t.root, sym("i"), cond("i < n"), num(0), ex("i + 1"));
        t.assign(outer.root(), "A[i]", "B[i]");
        auto& inner = t.b.add_for(outer.root(), sym("j"), cond("j < n"), num(0), ex("j + 1"));
        t.assign(inner.root(), "A[i*n + j]", "B[j]");
    };
    const Rewrite for2map = passes::For2MapPass();
    // As the module's normalize() runs them.
    const Rewrite normalize = [](builder::StructuredVELKBuilder& b, analysis::AnalysisManager& am) {
        passes::Pipeline pipeline("Loop Normalization");
        pipeline.register_pass(std::make_unique<
                               passes::VisitorPass<passes::normalization::PerfectLoopDistribution>>());
        pipeline.register_pass(std::make_unique<passes::normalization::StrideMinimization>());
        return run_checked(pipeline, b, am);
    };
    const Rewrite simplify = [](builder::StructuredVELKBuilder& b, analysis::AnalysisManager& am) {
        passes::simplify(b, am);
    };
    for (const auto& [name, loops] : {std::pair{"a copy loop", std::function(copy_loop)},
                                      std::pair{"an imperfect nest", std::function(imperfect_nest)}}) {
        const auto function = returns_before(loops);
        for (const auto& [rewrite_name, rewrite, unchanged] :
             {std::tuple{"For2Map", &for2map, true}, std::tuple{"normalize", &normalize, true},
              std::tuple{"simplify", &simplify, false}}) {
            SCOPED_TRACE(std::string(name) + ", " + rewrite_name);
            const DifferentialResult result =
                expect_same_results(*function, *rewrite, {Argument::array("A", "size*size + 1")});
            if (unchanged && result.rewritten) {
                EXPECT_EQ(shape(result.rewritten->root()), shape(function->root()));
            }
        }
    }
}

}  // namespace
}  // namespace velk::test_support
