// Random programs run as built against the module's simplify(), normalize() and simplify()
// followed by schedule("openmp"), half as many plain nests against the last, and a third as
// many nests among pointer copies against all of them and schedule("openmp") alone, at a size
// that starts threads. A fixed seed keeps a failure repeatable; the environment
// variables VELK_RANDOM_PROGRAMS (count) and VELK_RANDOM_SEED (first seed) widen the run
// (scripts/random_programs.sh), VELK_RANDOM_DIVISION=0|1 switches integer division.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "support/random_program.h"

namespace velk::test_support {
namespace {

std::uint64_t from_environment(const char* name, std::uint64_t otherwise) {
    const char* text = std::getenv(name);
    return text != nullptr && *text != '\0' ? std::stoull(text) : otherwise;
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

// Nests that write and read through a pointer into A or B, set before them and among them.
TEST(RandomProgramsTest, NestsAmongPointerCopiesKeepTheirResults) {
    setenv("OMP_NUM_THREADS", "4", 0);
    RandomProgramOptions options;
    options.plain_nests = true;
    options.pointer_copies = true;
    const std::uint64_t seed = from_environment("VELK_RANDOM_SEED", 1000);
    const int count = static_cast<int>(from_environment("VELK_RANDOM_PROGRAMS", 300)) / 3;
    std::vector<NamedRewrite> rewrites = module_operations();
    rewrites.push_back({"schedule(\"openmp\")", schedule_openmp});
    const std::string failures =
        check_random_programs(seed, count, rewrites, options, 25, {3, 600});
    EXPECT_EQ(failures, "");
}

}  // namespace
}  // namespace velk::test_support
