// Random programs run as built against the module's simplify(), normalize() and simplify()
// followed by schedule("openmp"), and half as many plain nests against the last. A fixed seed keeps a failure repeatable; the environment
// variables VELK_RANDOM_PROGRAMS (count) and VELK_RANDOM_SEED (first seed) widen the run
// (scripts/random_programs.sh), VELK_RANDOM_DIVISION=0|1 switches integer division.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "passes/dead_data_elimination.h"
#include "passes/perfect_loop_distribution.h"
#include "passes/pipeline.h"
#include "passes/scheduler/omp_scheduler.h"
#include "passes/scheduler/outer_map_rewrite.h"
#include "passes/simplify.h"
#include "passes/stride_minimization.h"
#include "passes/symbol_propagation.h"
#include "passes/visitor_pass.h"
#include "support/random_program.h"

namespace velk::test_support {
namespace {

std::uint64_t from_environment(const char* name, std::uint64_t otherwise) {
    const char* text = std::getenv(name);
    return text != nullptr && *text != '\0' ? std::stoull(text) : otherwise;
}

// The module's operations, pass for pass.
std::vector<NamedRewrite> module_operations() {
    const auto simplify = [](builder::StructuredVELKBuilder& b, analysis::AnalysisManager& am) {
        passes::simplify(b, am);
    };
    const auto normalize = [](builder::StructuredVELKBuilder& b, analysis::AnalysisManager& am) {
        passes::Pipeline pipeline("Loop Normalization");
        pipeline.register_pass(std::make_unique<
                               passes::VisitorPass<passes::normalization::PerfectLoopDistribution>>());
        pipeline.register_pass(std::make_unique<passes::normalization::StrideMinimization>());
        run_checked(pipeline, b, am);
    };
    const auto schedule_openmp = [simplify](builder::StructuredVELKBuilder& b,
                                            analysis::AnalysisManager& am) {
        simplify(b, am);
        passes::SymbolPropagation().run(b, am, false);
        passes::DeadDataElimination().run(b, am, false);
        passes::Pipeline::dead_code_elimination().run(b, am);
        passes::scheduler::OuterMapRewrite().run(b, am, false);
        passes::scheduler::OMPScheduler().run(b, am, false);
    };
    return {{"simplify()", simplify},
            {"normalize()", normalize},
            {"simplify() and schedule(\"openmp\")", schedule_openmp}};
}

TEST(RandomProgramsTest, RewritesKeepTheResults) {
    setenv("OMP_NUM_THREADS", "4", 0);
    RandomProgramOptions options;
    options.integer_division = from_environment("VELK_RANDOM_DIVISION", 1) != 0;
    const std::uint64_t seed = from_environment("VELK_RANDOM_SEED", 1000);
    const int count = static_cast<int>(from_environment("VELK_RANDOM_PROGRAMS", 300));
    const std::string failures = check_random_programs(seed, count, module_operations(), options);
    EXPECT_EQ(failures, "");
}

// Nests without counters, branches or early returns, where schedule("openmp") splits and
// swaps loops to find outer maps.
TEST(RandomProgramsTest, PlainNestsKeepTheirResults) {
    setenv("OMP_NUM_THREADS", "4", 0);
    RandomProgramOptions options;
    options.plain_nests = true;
    const std::uint64_t seed = from_environment("VELK_RANDOM_SEED", 1000);
    const int count = static_cast<int>(from_environment("VELK_RANDOM_PROGRAMS", 300)) / 2;
    std::vector<NamedRewrite> rewrites = module_operations();
    const std::string failures = check_random_programs(seed, count, {rewrites.back()}, options);
    EXPECT_EQ(failures, "");
}

}  // namespace
}  // namespace velk::test_support
