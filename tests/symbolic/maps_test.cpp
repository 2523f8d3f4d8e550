/*
 * Checks when two array subsets may name the same element in two different iterations of a loop.
 * The maps functions get index expressions, a loop symbol and a Scope holding the ranges of the
 * symbols; intersects answers true whenever a meeting is possible or cannot be ruled out. The
 * small tables fix the expected answers directly. The tests on linearised rows also enumerate
 * small values of the symbols, so there the ranges declared in the Scope and those of the
 * enumeration loops must stay equal, or the two would answer different questions.
 */
#include "symbolic/maps.h"

#include <gtest/gtest.h>

#include "symbolic/expression_matchers.h"
#include "symbolic/scope_fixture.h"

namespace velk {
namespace symbolic {
namespace {

using testing::Scope;
using testing::subset;

// A loop over i with a nested loop over j; N constant from 1 up, F constant without bounds,
// w written in the body.
Scope body() {
    Scope scope;
    scope.var("i", "0", "99").var("j", "0", "9").var("w", "0", "9");
    // M is constant like N but may be 0. F has no known sign, so a product with F cannot be shown
    // to increase.
    scope.constant("N", "1", "oo").constant("F", "-oo", "oo").constant("M", "0", "10");
    return scope;
}

// Monotonic here means increasing with i. N*i passes because N is at least 1, while F*i fails
// because F may be zero or negative. The affine answer is the narrower one: i**2 is increasing
// over 0..99 yet not affine. An expression without i, such as M, stays the same in each iteration
// and fails both.
TEST(MapsTest, Monotonicity) {
    const Scope scope = body();
    const struct {
        const char* e;
        bool affine;
        bool monotonic;
    } cases[] = {
        {"i", true, true},
        {"2*i + 7", true, true},
        {"2*i - 7", true, true},
        {"N*i", true, true},
        {"F*i", false, false},
        {"-i", false, false},
        {"M", false, false},
        {"i**2", false, true},
        {"M**2", false, false},
        {"i**F", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(maps::is_monotonic_affine(parse(c.e), symbol("i"), scope), c.affine) << c.e;
        EXPECT_EQ(maps::is_monotonic(parse(c.e), symbol("i"), scope), c.monotonic) << c.e;
    }
}

// The two answers are kept apart because the structural proof is sufficient but not necessary.
// With it, intersects must be false; without it, the ranges can still separate the iterations. For
// example, i and i + 100 over 0..99 cover 0..99 and 100..199, whereas i and i + 1 meet at 1, from
// iteration 1 on the left and iteration 0 on the right.
TEST(MapsTest, DisjointnessAcrossIterations) {
    const Scope scope = body();
    const struct {
        Subset first;
        Subset second;
        const char* indvar;
        bool monotonic;   // the structural proof
        // True if two different iterations may share an element. For w - i, iteration 0 with w = 0
        // and iteration 1 with w = 1 both give 0, because w may differ between iterations.
        bool intersects;
    } cases[] = {
        {subset({"i"}), subset({"i"}), "i", true, false},
        {subset({"2*i + 1"}), subset({"2*i + 1"}), "i", true, false},
        {subset({"N*i"}), subset({"N*i"}), "i", true, false},
        {subset({"F*i"}), subset({"F*i"}), "i", false, true},
        {subset({"M"}), subset({"M"}), "i", false, true},
        // Not increasing, but disjoint all the same: isl shows it.
        {subset({"-i"}), subset({"-i"}), "i", false, false},
        {subset({"w", "i"}), subset({"w", "i"}), "i", true, false},
        {subset({"i", "j"}), subset({"i", "j"}), "i", true, false},
        {subset({"i", "j"}), subset({"i", "j"}), "j", true, false},
        {subset({"j"}), subset({"j"}), "i", false, true},
        {subset({"i"}), subset({"i + 1"}), "i", false, true},
        {subset({"i"}), subset({"i + 100"}), "i", false, false},
        {subset({"i**2"}), subset({"i**2"}), "i", true, false},
        {subset({"M**2"}), subset({"M**2"}), "i", false, true},
        {subset({"i", "0"}), subset({"i"}), "i", true, false},
        // A block offset both sides add and no iteration changes is taken off before isl is
        // asked (a product of constants is beyond isl); one that changes is kept.
        {subset({"F*N - i"}), subset({"F*N - i"}), "i", false, false},
        {subset({"F*N - i", "M*F"}), subset({"F*N - i", "M*F"}), "i", false, false},
        {subset({"F*N - i + j"}), subset({"F*N - i + j"}), "i", false, true},
        {subset({"w - i"}), subset({"w - i"}), "i", false, true},
        {subset({"F*N - i"}), subset({"F*N - i + 1"}), "i", false, true},
    };
    for (const auto& c : cases) {
        // Only the first dimension goes into the message, so each subset in the table needs at
        // least one entry, and rows that differ in later dimensions print alike.
        const std::string what = testing::text(c.first[0]) + " vs " + testing::text(c.second[0]) + " over " + c.indvar;
        EXPECT_EQ(maps::is_disjoint_monotonic(c.first, c.second, symbol(c.indvar), scope, scope), c.monotonic) << what;
        EXPECT_EQ(maps::intersects(c.first, c.second, symbol(c.indvar), scope, scope), c.intersects) << what;
    }
}

// Rows of a symbolic length N, the column j bounded the way a nested loop's scope bounds it
// (its own bound merged with the type's limits): each answer is checked against the elements
// two different iterations of i touch, for every N the assumptions allow.
TEST(MapsTest, RowsOfSymbolicLength) {
    // With j up to N - 1 the rows N*i + j tile the line without overlap. One more column breaks
    // that: for N = 2, j = 2 in row 0 and j = 0 in row 1 are both element 2. A lower bound of -1
    // does the same, as row 1 with j = -1 and row 0 with j = 1 both give 1.
    const struct {
        const char* first;
        const char* second;
        const char* lower;
        const char* upper;
        bool intersects;
    } cases[] = {
        {"N*i + j", "N*i + j", "0", "min(9223372036854775807, N - 1)", false},
        {"N*i + j", "N*i + j", "max(0, 1 - N)", "min(N - 1, 2)", false},
        {"N*i + j + N", "N*i + j + N", "0", "min(9223372036854775807, N - 1)", false},
        {"N*i + j", "N*i + j", "0", "min(9223372036854775807, N)", true},
        {"N*i + j", "N*i + j", "max(-1, 1 - N)", "N - 1", true},
        {"N*i + j + 1", "N*i + j", "0", "min(9223372036854775807, N - 1)", true},
        {"N*i + j + N", "N*i + j", "0", "min(9223372036854775807, N - 1)", true},
    };
    // Evaluates a bound at a concrete N. The text may use no other symbol, since the result has to
    // fold to an Integer before the cast.
    const auto value = [](const char* text, long long n) {
        const Expression e = symcore::subs(parse(text), {{symbol("N"), integer(n)}});
        return symcore::down_cast<symcore::Integer>(*e).as_int();
    };
    for (const auto& c : cases) {
        const std::string what = std::string(c.first) + " vs " + c.second + ", " + c.lower + " <= j <= " + c.upper;
        Scope scope;
        // These ranges are repeated by the loops below: i from 0 to 3 and N from 1 to 4. Widening
        // one side alone could make the enumeration miss a meeting, or find one the scope
        // excludes.
        scope.var("i", "0", "3").var("j", c.lower, c.upper).constant("N", "1", "4");
        const bool answer = maps::intersects(subset({c.first}), subset({c.second}), symbol("i"), scope, scope);
        EXPECT_EQ(answer, c.intersects) << what;
        bool meet = false;
        for (long long n = 1; n <= 4; ++n) {
            for (long long i1 = 0; i1 <= 3; ++i1) {
                for (long long i2 = 0; i2 <= 3; ++i2) {
                    // The test i1 != i2 sits in the loop condition, so a pair of equal iterations
                    // runs no j at all; sharing an element within one iteration does not count.
                    for (long long j1 = value(c.lower, n); i1 != i2 && j1 <= value(c.upper, n); ++j1) {
                        for (long long j2 = value(c.lower, n); j2 <= value(c.upper, n); ++j2) {
                            const auto at = [&](const char* e, long long i, long long j) {
                                return symcore::subs(parse(e), {{symbol("N"), integer(n)},
                                                                {symbol("i"), integer(i)},
                                                                {symbol("j"), integer(j)}});
                            };
                            // Once a meeting is found, the short circuit skips the remaining
                            // substitutions, though the loops still run to their ends.
                            meet = meet || symbolic::eq(at(c.first, i1, j1), at(c.second, i2, j2));
                        }
                    }
                }
            }
        }
        // Holds the table itself to the enumeration. Together with the check on the answer, it
        // requires intersects to be exact for these rows, not merely cautious.
        EXPECT_EQ(meet, c.intersects) << what;
    }
}

// Rows walked downwards by a normalised loop: row M - 1 - i of length N. Each answer is checked
// against the elements two different iterations of i touch, for every N and M allowed.
TEST(MapsTest, RowsCountedDownwards) {
    // The negative coefficient of i reverses the order of the rows but keeps them apart: for N = 2
    // and M = 3, iterations 0, 1, 2 start at 4, 2, 0. In the last case one side walks down and the
    // other up, so with M = 2 iteration 0 of the first and iteration 1 of the second are the same
    // row.
    const struct {
        const char* first;
        const char* second;
        const char* upper;  // of j, from 0
        bool intersects;
    } cases[] = {
        {"N*(M - 1 - i) + j", "N*(M - 1 - i) + j", "min(9223372036854775807, N - 1)", false},
        {"N*(M - 1 - i) + j + N", "N*(M - 1 - i) + j + N", "N - 1", false},
        {"N*(M - 1 - i) + j", "N*(M - 1 - i) + j", "N", true},
        {"N*(M - 1 - i) + j + 1", "N*(M - 1 - i) + j", "N - 1", true},
        {"N*(M - 1 - i) + j + N", "N*(M - 1 - i) + j", "N - 1", true},
        {"N*(M - 1 - i) + j", "N*i + j", "N - 1", true},
    };
    for (const auto& c : cases) {
        const std::string what = std::string(c.first) + " vs " + c.second + ", j <= " + c.upper;
        Scope scope;
        // The upper bound of i depends on M, and M starts at 1, so the loop has at least one
        // iteration. With M = 1 there is no second iteration to meet.
        scope.var("i", "0", "M - 1").var("j", "0", c.upper).constant("N", "1", "3").constant("M", "1", "4");
        EXPECT_EQ(maps::intersects(subset({c.first}), subset({c.second}), symbol("i"), scope, scope), c.intersects)
            << what;
        const auto at = [](const char* text, long long n, long long m, long long i, long long j) {
            const Expression e = symcore::subs(parse(text), {{symbol("N"), integer(n)}, {symbol("M"), integer(m)},
                                                             {symbol("i"), integer(i)}, {symbol("j"), integer(j)}});
            return symcore::down_cast<symcore::Integer>(*e).as_int();
        };
        bool meet = false;
        for (long long n = 1; n <= 3; ++n) {
            for (long long m = 1; m <= 4; ++m) {
                // The bound texts use N alone, so the zeros passed for i and j have no effect.
                const long long j_max = at(c.upper, n, m, 0, 0);
                for (long long i1 = 0; i1 < m; ++i1) {
                    for (long long i2 = 0; i2 < m; ++i2) {
                        for (long long j1 = 0; i1 != i2 && j1 <= j_max; ++j1) {
                            for (long long j2 = 0; j2 <= j_max; ++j2) {
                                meet = meet || at(c.first, n, m, i1, j1) == at(c.second, n, m, i2, j2);
                            }
                        }
                    }
                }
            }
        }
        EXPECT_EQ(meet, c.intersects) << what;
    }
}

// A diagonal element N*i + i beside its row N*i + j or column N*j + i, as a triangular nest
// writes them. `meets` is what two different iterations of i touch, for every N allowed; the
// answer may only be more cautious than that where the diagonal leaves the row (i + 1 = N).
TEST(MapsTest, DiagonalBesideItsRow) {
    const struct {
        const char* first;
        const char* second;
        const char* i_upper;
        const char* j_lower;
        const char* j_upper;
        // The answer expected from maps::intersects, which may be true where meets is false.
        bool intersects;
        // What enumeration finds. For N*i + i + 1 with i up to N - 1, the last iteration gives
        // N*N, the start of row N, which no iteration reaches; letting i run to N adds that row
        // and makes the meeting real.
        bool meets;
    } cases[] = {
        {"N*i + i", "N*i + j", "N - 2", "i + 1", "N - 1", false, false},
        {"N*i + i", "N*j + i", "N - 2", "i + 1", "N - 1", false, false},
        {"N*i + i", "N*i + j", "N - 1", "0", "min(9223372036854775807, N - 1)", false, false},
        {"N*i + i + 1", "N*i + j", "N - 1", "0", "N - 1", true, false},
        {"N*i + i + 1", "N*i + j", "N", "0", "N - 1", true, true},
        {"N*i + i", "N*j", "N - 1", "0", "N - 1", true, true},
        {"N*i + i", "N*i + j", "N + 1", "0", "N - 1", true, true},
    };
    // Serves both the index expressions and the bounds, which here may depend on i as well as N.
    const auto at = [](const char* text, long long n, long long i, long long j) {
        const Expression e = symcore::subs(
            parse(text), {{symbol("N"), integer(n)}, {symbol("i"), integer(i)}, {symbol("j"), integer(j)}});
        return symcore::down_cast<symcore::Integer>(*e).as_int();
    };
    for (const auto& c : cases) {
        const std::string what = std::string(c.first) + " vs " + c.second + ", i <= " + c.i_upper + ", " +
                                 c.j_lower + " <= j <= " + c.j_upper;
        Scope scope;
        scope.var("i", "0", c.i_upper).var("j", c.j_lower, c.j_upper).constant("N", "1", "5");
        const bool answer = maps::intersects(subset({c.first}), subset({c.second}), symbol("i"), scope, scope);
        EXPECT_EQ(answer, c.intersects) << what;
        bool meet = false;
        for (long long n = 1; n <= 5; ++n) {
            // With an upper bound of N - 2 and N = 1 this limit is -1, so the loops have no
            // iteration and contribute no meeting.
            for (long long i1 = 0; i1 <= at(c.i_upper, n, 0, 0); ++i1) {
                for (long long i2 = 0; i2 <= at(c.i_upper, n, 0, 0); ++i2) {
                    // Each j range is taken at the i of its own side, i1 here and i2 below,
                    // because a lower bound of i + 1 moves with the iteration.
                    for (long long j1 = at(c.j_lower, n, i1, 0); i1 != i2 && j1 <= at(c.j_upper, n, i1, 0); ++j1) {
                        for (long long j2 = at(c.j_lower, n, i2, 0); j2 <= at(c.j_upper, n, i2, 0); ++j2) {
                            meet = meet || at(c.first, n, i1, j1) == at(c.second, n, i2, j2);
                        }
                    }
                }
            }
        }
        EXPECT_EQ(meet, c.meets) << what;
        // The one-sided rule behind the table: a true answer without a meeting is only cautious,
        // but a false answer with a meeting would declare dependent iterations independent.
        EXPECT_TRUE(answer || !meet) << what;
    }
}

// The scope has no entry for x, so nothing may be assumed about its sign or that it stays put. x*i
// collapses to 0 in each iteration if x is 0, and x meets x + 1 if x is 4 in one iteration and 3
// in another.
TEST(MapsTest, MissingAssumptionMayIntersect) {
    const Scope scope = body();
    EXPECT_FALSE(maps::is_disjoint_monotonic(subset({"x*i"}), subset({"x*i"}), symbol("i"), scope, scope));
    EXPECT_TRUE(maps::intersects(subset({"x*i"}), subset({"x*i"}), symbol("i"), scope, scope));
    EXPECT_TRUE(maps::intersects(subset({"x"}), subset({"x + 1"}), symbol("i"), scope, scope));
}

} // namespace
} // namespace symbolic
} // namespace velk
