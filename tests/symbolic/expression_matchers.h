#pragma once

// Shared helpers of the symbolic tests: read expressions from text and compare structurally
// with readable failure messages.

#include <gtest/gtest.h>

#include <string>

#include "symbolic/symbolic.h"

namespace velk {
namespace symbolic {
namespace testing {

inline std::string text(const Expression& e) { return e.is_null() ? "<empty>" : symcore::str(*e); }

inline ::testing::AssertionResult structurally_equal(const char* actual_expr, const char*,
                                                     const Expression& actual, const Expression& expected) {
    if (null_safe_eq(actual, expected)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << actual_expr << " is " << text(actual) << ", expected " << text(expected);
}

} // namespace testing
} // namespace symbolic
} // namespace velk

#define EXPECT_SYM_EQ(actual, expected) \
    EXPECT_PRED_FORMAT2(::velk::symbolic::testing::structurally_equal, actual, expected)
