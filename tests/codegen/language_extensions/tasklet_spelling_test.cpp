/*
 * Compares the text both language extensions give a tasklet with the shared table, and pins down
 * which exceptions an unknown code or a short input list raises.
 */
#include <gtest/gtest.h>

#include <set>
#include <stdexcept>

#include "codegen/language_extensions/spelling_tables.h"

namespace velk::test_support {
namespace {

TEST(TaskletSpelling, EveryCodeInBothLanguages) {
    SpellingFixture f;
    std::set<std::uint32_t> seen;
    for (const auto& row : tasklet_rows()) {
        SCOPED_TRACE("code " + std::to_string(row.code));
        seen.insert(row.code);
        std::vector<std::string> inputs = {"_in1", "_in2", "_in3"};
        inputs.resize(data_flow::arity(row.code));
        auto& tasklet = f.tasklet(row.code, inputs);
        EXPECT_EQ(f.cpp.tasklet(tasklet), row.cpp);
        EXPECT_EQ(f.c.tasklet(tasklet), row.c);
    }
    // The set drops repeated codes, so a duplicate row can't hide a code that the table lacks.
    EXPECT_EQ(seen.size(), data_flow::num_tasklet_codes);
}

// Surplus inputs are ignored, not rejected: fp_add uses the first two of three, assign the first
// of two.
TEST(TaskletSpelling, ReadsOnlyTheInputsOfItsCode) {
    SpellingFixture f;
    EXPECT_EQ(f.cpp.tasklet(f.tasklet(data_flow::fp_add, {"a", "b", "c"})), "a + b");
    EXPECT_EQ(f.cpp.tasklet(f.tasklet(data_flow::assign, {"a", "b"})), "a");
}

TEST(TaskletSpelling, Failures) {
    SpellingFixture f;
    // The cast gets a number that is no tasklet code past the type system; building the tasklet
    // succeeds and only spelling it throws.
    auto& unknown = f.tasklet(static_cast<data_flow::TaskletCode>(52), {"a", "b"});
    try {
        f.cpp.tasklet(unknown);
        ADD_FAILURE() << "code 52 was spelled";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "Invalid tasklet code");
    }
    EXPECT_THROW(f.c.tasklet(unknown), std::invalid_argument);
    // Too few inputs fail as out_of_range, here two where fp_fma reads three.
    EXPECT_THROW(f.cpp.tasklet(f.tasklet(data_flow::fp_fma, {"a", "b"})), std::out_of_range);
    EXPECT_THROW(f.c.tasklet(f.tasklet(data_flow::fp_add, {"a"})), std::out_of_range);
}

} // namespace
} // namespace velk::test_support
