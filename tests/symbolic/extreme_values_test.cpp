#include "symbolic/extreme_values.h"

#include <gtest/gtest.h>

#include <limits>

#include "symbolic/expression_matchers.h"
#include "symbolic/scope_fixture.h"
#include "symbolic/special_functions.h"

namespace velk {
namespace symbolic {
namespace {

using testing::Scope;

Expression P(const std::string& text) { return parse(text); }
Expression none() { return Expression(); }

SymbolSet params(std::initializer_list<const char*> names) {
    SymbolSet s;
    for (const char* n : names) s.insert(symbol(n));
    return s;
}

// Restores the process-wide depth limit after a test that changes it.
class DepthLimit {
public:
    explicit DepthLimit(std::uint64_t limit) : saved_(MAX_DEPTH) { MAX_DEPTH = limit; }
    ~DepthLimit() { MAX_DEPTH = saved_; }

private:
    std::uint64_t saved_;
};

TEST(ExtremeValuesTest, LegacyBounds) {
    Scope scope;
    scope.var("i", "0", "9").var("k", "0", "N - 1").var("u", "-oo", "oo").constant("N", "1", "oo");
    const struct {
        Expression e;
        SymbolSet parameters;
        Expression lower;
        Expression upper;
    } cases[] = {
        {P("3*i + 1"), {}, P("1"), P("28")},
        // The product -2*i has the corners -2*0 and -2*9.
        {P("4 - 2*i"), {}, P("-14"), P("4")},
        {P("k + 1"), params({"N"}), P("1"), P("N")},
        {P("7"), {}, P("7"), P("7")},
        {P("2*N"), params({"N"}), P("2*N"), P("2*N")},
        // A parameter is its own bound even with an assumption of its own.
        {P("N"), params({"N"}), P("N"), P("N")},
        {P("u"), {}, P("-oo"), P("oo")},
        {P("oo"), {}, P("oo"), P("oo")},
        // A Max is at least each argument, a Min at most each.
        {P("max(i, 5)"), {}, P("5"), P("9")},
        {P("min(i, 5)"), {}, P("0"), P("5")},
        {zext_i64(P("i - 3")), {}, zext_i64(P("-3")), zext_i64(P("6"))},
        {P("i**2"), {}, none(), none()},
        {P("i*i"), {}, none(), none()},
        {P("1/2"), {}, none(), none()},
        {P("idiv(i, 2)"), {}, none(), none()},
        {P("iabs(i)"), {}, none(), none()},
        {P("x + 1"), {}, none(), none()},  // no assumption for x
        {symcore::not_a_number(), {}, none(), none()},
    };
    for (const auto& c : cases) {
        EXPECT_SYM_EQ(minimum(c.e, c.parameters, scope), c.lower) << testing::text(c.e);
        EXPECT_SYM_EQ(maximum(c.e, c.parameters, scope), c.upper) << testing::text(c.e);
    }
}

TEST(ExtremeValuesTest, SetBounds) {
    Scope scope;
    scope.var("i", "-oo", "oo").var("j", "-oo", "oo").var("e", "-oo", "oo");
    scope.at("i").add_lower_bound(P("x + 1"));  // x has no bound: skipped
    scope.at("i").add_lower_bound(P("5"));
    scope.at("i").add_lower_bound(P("2"));
    scope.at("i").add_upper_bound(P("20"));
    scope.at("i").add_upper_bound(P("j"));
    scope.at("j").add_upper_bound(P("12"));
    scope.tight("j", "3", "");
    const struct {
        const char* e;
        bool tight;
        Expression lower;
        Expression upper;
    } cases[] = {
        {"i", false, P("5"), P("12")},
        // No tight bound for i: nothing, although the sets are not empty.
        {"i", true, none(), none()},
        {"j", true, P("3"), none()},
        {"2*i + 1", false, P("11"), P("25")},
        {"e", false, none(), none()},  // empty bound sets
        {"oo", false, none(), none()},
        {"4", true, P("4"), P("4")},
    };
    for (const auto& c : cases) {
        EXPECT_SYM_EQ(minimum_new(P(c.e), {}, scope, c.tight), c.lower) << c.e << " tight " << c.tight;
        EXPECT_SYM_EQ(maximum_new(P(c.e), {}, scope, c.tight), c.upper) << c.e << " tight " << c.tight;
    }
}

// The tile loop of a tiling: t steps by 4 below N, so it has a bound set but no tight bound;
// the tiled loop's i runs to min(N - 1, t + 3), which is at most N - 1 whatever t is.
TEST(ExtremeValuesTest, MinAndMaxTakeTheTightestSide) {
    Scope scope;
    scope.var("t", "0", "oo").var("i", "-oo", "oo").var("x", "-oo", "oo");
    scope.at("t").add_upper_bound(P("N - 1"));
    scope.tight("t", "0", "");
    scope.tight("i", "t", "min(N - 1, t + 3)");
    const SymbolSet n = params({"N"});
    EXPECT_SYM_EQ(maximum_new(P("i"), n, scope, true), P("N - 1"));
    EXPECT_SYM_EQ(minimum_new(P("i"), n, scope, true), P("0"));
    // From the bound sets t + 3 is at most N + 2; both sides bound the Min.
    EXPECT_SYM_EQ(maximum_new(P("min(N - 1, t + 3)"), n, scope, false), P("min(N - 1, N + 2)"));
    // Without a bound on either side there is none; x has none.
    EXPECT_SYM_EQ(maximum_new(P("min(x, t + 3)"), n, scope, true), none());
    EXPECT_SYM_EQ(minimum_new(P("max(x, t)"), n, scope, true), P("0"));
    EXPECT_SYM_EQ(minimum_new(P("min(x, t)"), n, scope, true), none());
    EXPECT_SYM_EQ(maximum_new(P("max(x, t)"), n, scope, false), none());
}

TEST(ExtremeValuesTest, DepthLimitCutsLongChains) {
    // x0 >= x1 >= ... >= x29 >= 0: one level per symbol.
    Scope scope;
    for (int k = 0; k < 30; ++k) {
        scope.var("x" + std::to_string(k), k < 29 ? "x" + std::to_string(k + 1) : "0", "oo");
    }
    EXPECT_SYM_EQ(minimum(P("x0"), {}, scope), P("0"));
    const DepthLimit limit(20);
    EXPECT_SYM_EQ(minimum(P("x0"), {}, scope), none());
    EXPECT_SYM_EQ(minimum(P("x20"), {}, scope), P("0"));
    // The overloads with depth start that far down.
    EXPECT_SYM_EQ(minimum(P("x20"), {}, scope, 15), none());
}

TEST(ExtremeValuesTest, CyclicAssumptionsEndAtTheFirstRepetition) {
    // x >= y + z, y >= x, z >= x: without the cycle check each level doubles the calls, and
    // with no depth limit the walk would never end.
    const DepthLimit unlimited(std::numeric_limits<std::uint64_t>::max() - 1);
    Scope legacy;
    legacy.var("x", "y + z", "oo").var("y", "x", "oo").var("z", "x", "oo");
    EXPECT_SYM_EQ(minimum(P("x"), {}, legacy), none());
    EXPECT_SYM_EQ(minimum(P("x*y"), {}, legacy), none());

    Scope sets;
    sets.var("x", "-oo", "oo").var("y", "-oo", "oo").var("z", "-oo", "oo");
    sets.at("x").add_lower_bound(P("y + z"));
    sets.at("x").add_lower_bound(P("0"));
    sets.at("y").add_lower_bound(P("x"));
    sets.at("z").add_lower_bound(P("x"));
    sets.at("y").add_lower_bound(P("1"));
    // The cyclic member gives no bound and is skipped; the others remain.
    EXPECT_SYM_EQ(minimum_new(P("x"), {}, sets, false), P("0"));
    EXPECT_SYM_EQ(minimum_new(P("y"), {}, sets, false), P("1"));
}

} // namespace
} // namespace symbolic
} // namespace velk
