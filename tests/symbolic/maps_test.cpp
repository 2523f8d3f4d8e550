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
    scope.constant("N", "1", "oo").constant("F", "-oo", "oo").constant("M", "0", "10");
    return scope;
}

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

TEST(MapsTest, DisjointnessAcrossIterations) {
    const Scope scope = body();
    const struct {
        Subset first;
        Subset second;
        const char* indvar;
        bool monotonic;   // the structural proof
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
    };
    for (const auto& c : cases) {
        const std::string what = testing::text(c.first[0]) + " vs " + testing::text(c.second[0]) + " over " + c.indvar;
        EXPECT_EQ(maps::is_disjoint_monotonic(c.first, c.second, symbol(c.indvar), scope, scope), c.monotonic) << what;
        EXPECT_EQ(maps::intersects(c.first, c.second, symbol(c.indvar), scope, scope), c.intersects) << what;
    }
}

TEST(MapsTest, MissingAssumptionMayIntersect) {
    const Scope scope = body();
    EXPECT_FALSE(maps::is_disjoint_monotonic(subset({"x*i"}), subset({"x*i"}), symbol("i"), scope, scope));
    EXPECT_TRUE(maps::intersects(subset({"x*i"}), subset({"x*i"}), symbol("i"), scope, scope));
    EXPECT_TRUE(maps::intersects(subset({"x"}), subset({"x + 1"}), symbol("i"), scope, scope));
}

} // namespace
} // namespace symbolic
} // namespace velk
