/*
 * Adds a gtest expectation that compares two expressions by structure and, on a mismatch, prints
 * both as text next to the source of the tested expression.
 */
#pragma once

// Structural comparison of core expressions with readable failure messages.

#include <gtest/gtest.h>

#include "symbolic/core/symcore.h"

namespace symcore_testing {

inline ::testing::AssertionResult core_equal(const char* actual_text, const char*,
                                             const symcore::RCP<const symcore::Basic>& actual,
                                             const symcore::RCP<const symcore::Basic>& expected) {
    // The null test must come first because eq dereferences both sides; expected is dereferenced
    // unchecked, so callers pass a non-null one.
    if (!actual.is_null() && symcore::eq(*actual, *expected)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << actual_text << " is " << (actual.is_null() ? "<empty>" : symcore::str(*actual))
           << ", expected " << symcore::str(*expected);
}

} // namespace symcore_testing

#define EXPECT_CORE_EQ(actual, expected) \
    EXPECT_PRED_FORMAT2(::symcore_testing::core_equal, actual, expected)
