/*
 * Checks the power, minimum and maximum helpers as C++ sees them: static_asserts fix the result
 * types at compile time, then the tests compare values at run time. The last test calls a function
 * built as C, so the same helpers must hold up in both languages. The tests share no state.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <type_traits>

#include "tovan_rtl/tovan_rtl.h"

extern "C" int tovan_rtl_c_helper_failures(void);

namespace {

// Integer operands must stay integer: generated array subscripts use these helpers.
static_assert(std::is_same_v<decltype(__tovan_sym_pow(2, 3)), int>);
static_assert(std::is_same_v<decltype(__tovan_sym_pow(std::int64_t{2}, 3)), std::int64_t>);
static_assert(std::is_same_v<decltype(__tovan_sym_pow(2.0, 3)), double>);
static_assert(std::is_same_v<decltype(__tovan_sym_pow(2.0f, 3)), float>);
static_assert(std::is_same_v<decltype(__tovan_min(std::int64_t{1}, 2)), std::int64_t>);
static_assert(std::is_same_v<decltype(__tovan_max(std::uintptr_t{1}, 2)), std::uintptr_t>);
static_assert(std::is_same_v<decltype(__tovan_max(2, 3.5)), double>);
// A static_assert needs a constant expression, so this also proves that both helpers work at
// compile time.
static_assert(__tovan_min(3, -4) == -4 && __tovan_max(3, -4) == 3);

TEST(ExpressionHelpers, IntegerPowerIsExact) {
    struct Case {
        long long base, exponent, expected;
    };
    // Zero to the zero is 1, and negative exponents drop the fraction: 1/2 becomes 0, while 1/(-1)
    // stays -1.
    const Case cases[] = {
        {2, 10, 1024}, {3, 0, 1},   {0, 0, 1},  {-2, 3, -8},  {-2, 4, 16},
        {2, -1, 0},    {1, -5, 1},  {-1, -3, -1}, {-1, -4, 1}, {0, 5, 0},
        // Beyond double precision: a floating-point detour would round this.
        {3, 39, 4052555153018976267LL},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(__tovan_sym_pow(c.base, c.exponent), c.expected)
            << c.base << " ** " << c.exponent;
    }
    EXPECT_EQ(__tovan_sym_pow(std::uint64_t{2}, 63u), std::uint64_t{1} << 63);
}

TEST(ExpressionHelpers, FloatingOperandsUseFloatingPower) {
    EXPECT_DOUBLE_EQ(__tovan_sym_pow(2.0, 3), 8.0);
    // One floating operand is enough for the floating path: the integer 4 to the 0.5 is 2.
    EXPECT_DOUBLE_EQ(__tovan_sym_pow(4, 0.5), 2.0);
    EXPECT_DOUBLE_EQ(__tovan_sym_pow(2.0, -1), 0.5);
}

TEST(ExpressionHelpers, MinMaxMixTypesAndServeAsSubscripts) {
    const int values[] = {10, 20, 30};
    long long i = 7, n = 3;
    EXPECT_EQ(values[__tovan_min(i, n - 1)], 30);
    // max(-7, 0) is 0, so the first element, 10, is picked.
    EXPECT_EQ(values[__tovan_max(-i, 0)], 10);
    EXPECT_EQ(__tovan_min(2.5, 3), 2.5);
    EXPECT_EQ(__tovan_max(-1, 2LL), 2LL);
    // Nested as the expression printers write them.
    EXPECT_EQ(__tovan_min(5, __tovan_min(2, 9)), 2);
}

TEST(ExpressionHelpers, SameResultsFromC) { EXPECT_EQ(tovan_rtl_c_helper_failures(), 0); }

} // namespace
