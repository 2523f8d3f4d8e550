#pragma once

// Checks on the exact message of a failure, shared by the test programs.

#include <exception>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "ir/exceptions.h"

namespace velk::test_support {

// The action must throw InvalidVELKException with exactly this message.
inline void expect_invalid(const std::function<void()>& action, const std::string& message) {
    try {
        action();
        ADD_FAILURE() << "expected: " << message;
    } catch (const InvalidVELKException& e) {
        EXPECT_EQ(std::string(e.what()), message);
    }
}

// The message of whatever the step throws, or "" when it does not throw.
inline std::string error_of(const std::function<void()>& step) {
    try {
        step();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

} // namespace velk::test_support
