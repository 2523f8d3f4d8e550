#pragma once

// Compares isl map texts by meaning: two texts match when isl reads both and finds the maps
// equal, whatever the order of their constraints.

#include <gtest/gtest.h>
#include <isl/ctx.h>
#include <isl/map.h>
#include <isl/options.h>

#include <string>

namespace velk {
namespace symbolic {
namespace testing {

inline ::testing::AssertionResult isl_equal(const char* actual_expr, const char*, const std::string& actual,
                                            const std::string& expected) {
    isl_ctx* ctx = isl_ctx_alloc();
    isl_options_set_on_error(ctx, ISL_ON_ERROR_CONTINUE);
    isl_map* a = isl_map_read_from_str(ctx, actual.c_str());
    isl_map* b = isl_map_read_from_str(ctx, expected.c_str());
    const bool equal = a && b && isl_map_is_equal(a, b) == isl_bool_true;
    const bool readable = a != nullptr;
    isl_map_free(a);
    isl_map_free(b);
    isl_ctx_free(ctx);
    if (equal) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << actual_expr << " is \"" << actual << "\""
                                         << (readable ? "" : " (isl refuses it)") << ", expected the map \""
                                         << expected << "\"";
}

} // namespace testing
} // namespace symbolic
} // namespace velk

#define EXPECT_ISL_EQ(actual, expected) \
    EXPECT_PRED_FORMAT2(::velk::symbolic::testing::isl_equal, actual, expected)
