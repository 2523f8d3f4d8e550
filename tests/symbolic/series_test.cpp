/*
 * Checks how the update expression of a loop variable is classified: as an exact integer
 * coefficient and step, as increasing, or as advancing by exactly one. The cases share one set of
 * symbol ranges, and many differ only in which symbol serves as step or factor, so changing a
 * range in loop_scope can change the expected answers in several tables.
 */
#include "symbolic/series.h"

#include <gtest/gtest.h>

#include "symbolic/expression_matchers.h"
#include "symbolic/scope_fixture.h"

namespace velk {
namespace symbolic {
namespace {

using testing::Scope;

// F has equal bounds and so acts as the number 4. N and M are known only to be at least 1, U has
// no bounds, and k, unlike i, may be negative.
Scope loop_scope() {
    Scope scope;
    scope.var("i", "0", "99")
        .var("k", "-oo", "oo")
        .constant("N", "1", "oo")
        .constant("F", "4", "4")
        .constant("M", "1", "oo")
        .constant("U", "-oo", "oo");
    return scope;
}

TEST(SeriesTest, AffineIntegerCoefficientsAreExact) {
    const Scope scope = loop_scope();
    // An update is read as coefficient*i + step, so 2*i + 3 gives 2 and 3. When it is not exact,
    // both numbers are expected to be 0, and the flag has to be read first.
    const struct {
        const char* update;
        bool exact;
        long long coefficient;
        long long step;
    } cases[] = {
        {"i + 1", true, 1, 1},
        {"2*i + 3", true, 2, 3},
        {"i - 1", true, 1, -1},
        {"i + F", true, 1, 4},
        // Only a lower bound: N could be anything from 1 up, so the step is unknown.
        {"i + N", false, 0, 0},
        {"i*M - 1", false, 0, 0},
        {"i + U", false, 0, 0},
        {"i**2", false, 0, 0},
        {"idiv(i, 2)", false, 0, 0},
    };
    for (const auto& c : cases) {
        const auto [exact, coefficient, step] = series::affine_int_coeffs(parse(c.update), symbol("i"), scope);
        EXPECT_EQ(exact, c.exact) << c.update;
        EXPECT_SYM_EQ(coefficient, integer(c.coefficient)) << c.update;
        EXPECT_SYM_EQ(step, integer(c.step)) << c.update;
    }
}

TEST(SeriesTest, MonotonicAndContiguous) {
    Scope scope = loop_scope();
    // Contiguous is the stricter property: i + 2 increases but skips values. An unchanged i is
    // neither, as it makes no progress.
    const struct {
        const char* update;
        const char* indvar;
        bool monotonic;
        bool contiguous;
    } cases[] = {
        {"i + 1", "i", true, true},
        {"i + 2", "i", true, false},
        {"i - 1", "i", false, false},
        {"i", "i", false, false},
        {"2*i + 1", "i", true, false},
        // Monotonic from the lower bound of N; contiguous only for a step of exactly 1.
        {"i + N", "i", true, false},
        {"i + F", "i", true, false},
        {"i*M + 1", "i", true, false},
        {"i + U", "i", false, false},
        {"i**2", "i", true, false},
        {"k**2", "k", false, false},  // k may be negative
        {"N**2", "i", false, false},  // not a power of the induction variable
        {"i**k", "i", false, false},
        {"i**(-1)", "i", false, false},
        {"i**0", "i", false, false},
    };
    for (const auto& c : cases) {
        const Expression update = parse(c.update);
        const Symbol indvar = symbol(c.indvar);
        EXPECT_EQ(series::is_monotonic(update, indvar, scope), c.monotonic) << c.update;
        EXPECT_EQ(series::is_contiguous(update, indvar, scope), c.contiguous) << c.update;
    }
    // The affine and power proofs cover different forms: i**2 is accepted only by the power one,
    // and i + 1 is rejected there although it increases.
    EXPECT_FALSE(series::is_monotonic_affine(parse("i**2"), symbol("i"), scope));
    EXPECT_TRUE(series::is_monotonic_pow(parse("i**2"), symbol("i"), scope));
    EXPECT_FALSE(series::is_monotonic_pow(parse("i + 1"), symbol("i"), scope));
    // A coefficient beyond 64 bits is undecidable here, not an error.
    EXPECT_FALSE(series::is_monotonic_affine(parse("i + 100000000000000000000"), symbol("i"), scope));
}

} // namespace
} // namespace symbolic
} // namespace velk
