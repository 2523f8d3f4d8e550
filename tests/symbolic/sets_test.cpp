#include "symbolic/sets.h"

#include <gtest/gtest.h>
#include <isl/ctx.h>
#include <isl/map.h>
#include <isl/options.h>

#include <limits>

#include "symbolic/expression_matchers.h"
#include "symbolic/scope_fixture.h"
#include "symbolic/single_symbol_sets.h"

namespace velk {
namespace symbolic {
namespace {

using testing::Scope;
using testing::subset;

// Restores the process-wide operation budget after a test that changes it.
class OperationLimit {
public:
    explicit OperationLimit(std::uint64_t limit) : saved_(ISL_MAX_OPERATIONS) { ISL_MAX_OPERATIONS = limit; }
    ~OperationLimit() { ISL_MAX_OPERATIONS = saved_; }

private:
    std::uint64_t saved_;
};

Scope loops() {
    Scope scope;
    scope.var("i", "0", "10").var("j", "0", "20").var("k", "0", "10").var("l", "0", "3");
    scope.constant("N", "1", "oo").constant("M", "1", "oo").constant("c", "0", "10");
    return scope;
}

TEST(SetsTest, SubsetAndDisjoint) {
    const Scope scope = loops();
    const struct {
        Subset first;
        Subset second;
        bool subset;
        bool disjoint;
    } cases[] = {
        {subset({}), subset({}), true, false},
        {subset({"i"}), subset({"j"}), true, false},
        {subset({"j"}), subset({"i"}), false, false},
        {subset({"i"}), subset({"k + 100"}), false, true},
        {subset({"i"}), subset({"k + 5"}), false, false},
        {subset({"2*i"}), subset({"2*k + 1"}), false, true},
        {subset({"i", "0"}), subset({"k", "1"}), false, true},
        {subset({"i"}), subset({"j", "k"}), false, false},
        {subset({"i**2"}), subset({"i**2"}), false, false},
        // Constants are tied by name for coverage: N and M may differ, and A[c + 1] is not
        // among the elements A[c] touches for the same c.
        {subset({"N"}), subset({"M"}), false, false},
        {subset({"N"}), subset({"N"}), true, false},
        {subset({"5"}), subset({"N"}), false, false},
        {subset({"c + 1"}), subset({"c"}), false, false},
        {subset({"c + 1"}), subset({"i"}), false, false},
        {subset({"c"}), subset({"k"}), true, false},
        // Disjointness ranges each side's constants on their own.
        {subset({"N"}), subset({"N + 1"}), false, false},
        // Delinearised alike on both sides, or compared flat.
        {subset({"N*i + l"}), subset({"N*k + l"}), false, false},
        {subset({"N*i + l"}), subset({"N*M + l"}), false, false},
        {subset({"4*i + l"}), subset({"4*k + 4"}), false, false},
        {subset({"4*i + l + 5"}), subset({"4*k"}), false, false},
        {subset({"2*i"}), subset({"4"}), false, false},
        {subset({"2*i"}), subset({"5"}), false, true},
        // Not affine for isl: not shown.
        {subset({"N*i"}), subset({"N*i + 1"}), false, false},
        {subset({"idiv(i, 2)"}), subset({"100"}), false, false},
    };
    for (const auto& c : cases) {
        const std::string what = c.first.empty() ? "[]" : testing::text(c.first[0]) + " vs " + testing::text(c.second[0]);
        EXPECT_EQ(is_subset(c.first, c.second, scope, scope), c.subset) << what;
        EXPECT_EQ(is_disjoint(c.first, c.second, scope, scope), c.disjoint) << what;
    }
}

TEST(SetsTest, DelinearisedTestsStayExact) {
    // Rows of N from l = 0 to N - 1: A[N*i + l] and A[N*k + l] with i < 5 <= k never meet, and
    // the flat [N*i + l] is not affine for isl, so only the delinearised form shows it.
    Scope scope = loops();
    scope.var("i", "0", "4").var("k", "5", "9").var("l", "0", "N - 1");
    EXPECT_TRUE(is_disjoint(subset({"N*i + l"}), subset({"N*k + l"}), scope, scope));
    EXPECT_TRUE(is_subset(subset({"N*i + l"}), subset({"N*j + l"}), scope, scope));
    // With l up to N the rows overlap: element (4, N) is element (5, 0).
    scope.var("l", "0", "N");
    EXPECT_FALSE(is_disjoint(subset({"N*i + l"}), subset({"N*k + l"}), scope, scope));

    // N = 4, l up to 3: 4*i + l + 5 reaches 4*k at l = 3, k = i + 2.
    Scope four = loops();
    four.var("k", "0", "20");
    EXPECT_FALSE(is_disjoint(subset({"4*i + l + 5"}), subset({"4*k"}), four, four));
    EXPECT_FALSE(is_disjoint(subset({"4*i + l + 5"}), subset({"4*k + 4"}), four, four));
}

TEST(SetsTest, StridesFromTheLoopStart) {
    // for (i = 9; i >= 1; i -= 2): the legacy lower bound is the type minimum, which is even.
    Scope down;
    down.var("i", "-2147483648", "9").update("i", "i - 2");
    EXPECT_FALSE(is_disjoint(subset({"i"}), subset({"3"}), down, down));
    // for (i = 1; i <= 9; i += 2) with its start as tight lower bound: i is odd.
    Scope up;
    up.var("i", "-2147483648", "9").update("i", "i + 2", "1");
    EXPECT_TRUE(is_disjoint(subset({"i"}), subset({"4"}), up, up));
    EXPECT_FALSE(is_disjoint(subset({"i"}), subset({"3"}), up, up));
}

TEST(SetsTest, CoveringSideKeepsItsStride) {
    // The covering side's text holds every value its bounds allow unless its stride is
    // written; a stride left out would claim elements the loop never touches.
    Scope scope = loops();
    scope.var("j", "0", "20").update("j", "j - 2");
    EXPECT_FALSE(is_subset(subset({"i"}), subset({"j"}), scope, scope));
    scope.var("j", "0", "20").update("j", "j + 2");
    EXPECT_FALSE(is_subset(subset({"i"}), subset({"j"}), scope, scope));
    scope.var("j", "0", "20").update("j", "j + N");
    EXPECT_FALSE(is_subset(subset({"i"}), subset({"j"}), scope, scope));
    // Written from a tight start: the even elements are covered, the odd ones are not.
    scope.var("j", "0", "20").update("j", "j + 2", "0");
    scope.var("k", "0", "10").update("k", "k + 2", "0");
    EXPECT_TRUE(is_subset(subset({"k"}), subset({"j"}), scope, scope));
    EXPECT_FALSE(is_subset(subset({"i"}), subset({"j"}), scope, scope));
    // Unit steps either way cover their whole range; a stride on the covered side only
    // makes it smaller.
    scope.var("j", "0", "20").update("j", "j - 1");
    EXPECT_TRUE(is_subset(subset({"i"}), subset({"j"}), scope, scope));
    scope.var("i", "0", "10").update("i", "i - 2");
    EXPECT_TRUE(is_subset(subset({"i"}), subset({"j"}), scope, scope));
}

TEST(SetsTest, WhatCannotBeWrittenAnswersFalse) {
    Scope scope = loops();
    // Names isl would read as something else, and one the C printer itself refuses.
    for (const char* name : {"min", "exists", "NaN", "floord", "a.b", "__tovan_iterator_i", "a\nb"}) {
        scope.var(name, "0", "5");
        const Subset s{symbol(name)};
        EXPECT_FALSE(is_disjoint(s, subset({"10"}), scope, scope)) << name;
        EXPECT_FALSE(is_subset(s, subset({"j"}), scope, scope)) << name;
        EXPECT_FALSE(maps::is_disjoint_isl(s, subset({"10"}), symbol("i"), scope, scope)) << name;
    }
    // A constant named like the loop variable's renamed dimension.
    Scope clash = loops();
    clash.constant("i_1", "0", "5");
    EXPECT_TRUE(maps::is_disjoint_isl(subset({"i + c"}), subset({"i + 2*c + 100"}), symbol("i"), clash, clash));
    EXPECT_FALSE(maps::is_disjoint_isl(subset({"i + i_1"}), subset({"i + 2*i_1 + 100"}), symbol("i"), clash, clash));
    // A symbol without an assumption.
    EXPECT_FALSE(is_disjoint(subset({"x"}), subset({"i + 100"}), scope, scope));
    EXPECT_FALSE(is_subset(subset({"x"}), subset({"x"}), scope, scope));
    EXPECT_FALSE(maps::is_disjoint_isl(subset({"x"}), subset({"x"}), symbol("i"), scope, scope));
    // A function the printer refuses.
    EXPECT_FALSE(is_disjoint(subset({"f(i)"}), subset({"100"}), scope, scope));
}

// isl's answers are kept by question with the variables renamed: a question asked again under
// other names gets the same answer, one whose names are shared differently does not.
TEST(SetsTest, RememberedAnswersFollowTheNamesSharing) {
    Scope scope = loops();
    scope.constant("d", "-1000", "0").constant("e", "0", "10").constant("f", "-1000", "0");
    EXPECT_TRUE(maps::is_disjoint_isl(subset({"i + c"}), subset({"i + 2*c + 100"}), symbol("i"), scope, scope));
    EXPECT_FALSE(maps::is_disjoint_isl(subset({"i + c"}), subset({"i + 2*d + 100"}), symbol("i"), scope, scope));
    EXPECT_TRUE(maps::is_disjoint_isl(subset({"k + e"}), subset({"k + 2*e + 100"}), symbol("k"), scope, scope));
    EXPECT_FALSE(maps::is_disjoint_isl(subset({"k + e"}), subset({"k + 2*f + 100"}), symbol("k"), scope, scope));
}

TEST(SetsTest, OperationBudget) {
    const Scope scope = loops();
    EXPECT_TRUE(is_disjoint(subset({"2*i"}), subset({"2*k + 1"}), scope, scope));
    const OperationLimit limit(1);
    EXPECT_FALSE(is_disjoint(subset({"2*i"}), subset({"2*k + 1"}), scope, scope));
    EXPECT_FALSE(is_subset(subset({"i"}), subset({"j"}), scope, scope));
    EXPECT_FALSE(maps::is_disjoint_isl(subset({"i"}), subset({"i"}), symbol("i"), scope, scope));
}

TEST(SetsTest, DisjointAcrossIterations) {
    Scope scope = loops();
    scope.var("i", "0", "oo");
    const Symbol i = symbol("i");
    const struct {
        Subset first;
        Subset second;
        bool disjoint;
    } cases[] = {
        {subset({"i"}), subset({"i"}), true},
        {subset({"i"}), subset({"i + 1"}), false},
        {subset({"i", "0"}), subset({"i", "1"}), true},
        // Each position alone can coincide, both together cannot.
        {subset({"i", "i"}), subset({"i + 1", "i - 1"}), true},
        {subset({"2*i"}), subset({"2*i + 1"}), true},
        {subset({"k"}), subset({"k"}), false},
        {subset({"N*i + l"}), subset({"N*i + l"}), false},  // l up to 3 may exceed N - 1
        {subset({"i"}), subset({"i", "0"}), false},
        {subset({}), subset({}), false},
        {subset({"c"}), subset({"c + 1"}), true},
    };
    for (const auto& c : cases) {
        const std::string what = c.first.empty() ? "[]" : testing::text(c.first[0]) + " vs " + testing::text(c.second[0]);
        EXPECT_EQ(maps::is_disjoint_isl(c.first, c.second, i, scope, scope), c.disjoint) << what;
    }
    Scope rows = scope;
    rows.var("l", "0", "N - 1");
    EXPECT_TRUE(maps::is_disjoint_isl(subset({"N*i + l"}), subset({"N*i + l"}), i, rows, rows));
}

// The isl-free answers for accesses a*i + c against isl's own, with isl at the least budget
// the shortcuts run under: bounds finite, one-sided, absent and empty, a point, unit and
// larger steps, and bounds that differ between the two sides.
TEST(SetsTest, ShortcutsGiveIslsAnswers) {
    const char* forms[] = {"i", "i + 3", "i - 12", "2*i + 1", "2*i + 4", "-i + 5"};
    const struct {
        const char* lower[2];
        const char* upper[2];
        const char* update;
    } bounds[] = {
        {{"0", "0"}, {"10", "10"}, "i + 1"},  {{"0", "5"}, {"10", "20"}, ""},
        {{"5", "0"}, {"5", "10"}, "i + 1"},   {{"3", "0"}, {"2", "10"}, ""},
        {{"-oo", "0"}, {"4", "oo"}, "i - 1"}, {{"0", "-oo"}, {"oo", "oo"}, "i + 1"},
        {{"0", "0"}, {"10", "10"}, "i + 2"},
    };
    const Symbol i = symbol("i");
    int shortcut = 0;
    int answers[2][2] = {};
    for (const auto& b : bounds) {
        Scope constant[2];
        Scope varying[2];
        for (int side = 0; side < 2; ++side) {
            constant[side].constant("i", b.lower[side], b.upper[side]);
            varying[side].var("i", b.lower[side], b.upper[side]);
            if (*b.update) varying[side].update("i", b.update, b.lower[side]);
        }
        for (const char* first : forms) {
            for (const char* second : forms) {
                const Subset f = subset({first});
                const Subset g = subset({second});
                const bool fast_subset = is_subset(f, g, constant[0], constant[1]);
                const bool fast_disjoint = maps::is_disjoint_isl(f, g, i, varying[0], varying[1]);
                shortcut += single_symbol_subset(f[0], g[0], constant[0], constant[1]).has_value();
                shortcut += single_symbol_disjoint_across_iterations(f[0], g[0], i, varying[0], varying[1]).has_value();
                ++answers[0][fast_subset];
                ++answers[1][fast_disjoint];

                const OperationLimit limit(kShortcutMinOperations);
                SHORTCUT_SET_TESTS = false;
                const bool isl_subset = is_subset(f, g, constant[0], constant[1]);
                const bool isl_disjoint = maps::is_disjoint_isl(f, g, i, varying[0], varying[1]);
                SHORTCUT_SET_TESTS = true;
                const std::string what = std::string(first) + " vs " + second + " in [" + b.lower[0] + ", " +
                                         b.upper[0] + "] / [" + b.lower[1] + ", " + b.upper[1] + "]";
                EXPECT_EQ(fast_subset, isl_subset) << "subset " << what;
                EXPECT_EQ(fast_disjoint, isl_disjoint) << "disjoint " << what << " update " << b.update;
            }
        }
    }
    // Most questions take the shortcut, and both answers occur for both tests.
    EXPECT_GT(shortcut, 300);
    for (const auto& test : answers) {
        EXPECT_GT(test[0], 10);
        EXPECT_GT(test[1], 10);
    }
}

// Disjointness of integers and of a*s + c in one symbol per side: each side's symbol ranges over
// its own bounds (also when both sides name i), so the shortcut must give isl's answer for
// every pair of forms, ranges apart or overlapping, empty, unbounded, points and strides.
TEST(SetsTest, DisjointShortcutGivesIslsAnswers) {
    const char* firsts[] = {"0", "5", "-3", "i", "i + 3", "2*i + 1", "-i + 5", "3*i - 2", "-2*i + 7", "-2*i", "4*i"};
    const char* seconds[] = {"4", "-3", "j", "j - 12", "2*j", "-j", "3*j + 1", "i", "2*i + 1"};
    const struct {
        const char* lower[2];
        const char* upper[2];
        bool constant;
        const char* update;
    } bounds[] = {
        {{"0", "0"}, {"10", "10"}, false, ""},     {{"0", "20"}, {"10", "30"}, false, ""},
        {{"0", "3"}, {"5", "oo"}, true, ""},       {{"-oo", "0"}, {"4", "oo"}, true, ""},
        {{"5", "0"}, {"3", "10"}, false, ""},      {{"0", "0"}, {"10", "10"}, false, "+ 2"},
        {{"0", "7"}, {"0", "7"}, true, ""},        {{"-20", "-5"}, {"-1", "5"}, false, "+ 1"},
        {{"1", "0"}, {"1", "10"}, false, ""},      {{"0", "1"}, {"10", "1"}, false, ""},
        {{"-1", "-4"}, {"-1", "4"}, true, ""},
    };
    int shortcut = 0;
    int answers[2] = {};
    for (const auto& b : bounds) {
        Scope side[2];
        for (int k = 0; k < 2; ++k) {
            for (const char* name : {"i", "j"}) {
                if (b.constant) {
                    side[k].constant(name, b.lower[k], b.upper[k]);
                } else {
                    side[k].var(name, b.lower[k], b.upper[k]);
                }
                if (*b.update) side[k].update(name, std::string(name) + " " + b.update, b.lower[k]);
            }
        }
        for (const char* first : firsts) {
            for (const char* second : seconds) {
                const Subset f = subset({first});
                const Subset g = subset({second});
                const bool fast = is_disjoint(f, g, side[0], side[1]);
                shortcut += single_symbol_disjoint(f[0], g[0], side[0], side[1]).has_value();
                ++answers[fast];

                const OperationLimit limit(kShortcutMinOperations);
                SHORTCUT_SET_TESTS = false;
                const bool isl = is_disjoint(f, g, side[0], side[1]);
                SHORTCUT_SET_TESTS = true;
                EXPECT_EQ(fast, isl) << first << " vs " << second << " in [" << b.lower[0] << ", " << b.upper[0]
                                     << "] / [" << b.lower[1] << ", " << b.upper[1] << "] update " << b.update;
            }
        }
    }
    // Most pairs take the shortcut (strides and two wide steps that overlap go to isl), and
    // both answers occur often.
    EXPECT_GT(shortcut, 850);
    EXPECT_GT(answers[0], 300);
    EXPECT_GT(answers[1], 300);
}

// Integer subsets: each names one element, in every test.
TEST(SetsTest, IntegerShortcutGivesIslsAnswers) {
    const Scope scope = loops();
    const Symbol i = symbol("i");
    const struct {
        Subset first;
        Subset second;
    } cases[] = {
        {subset({"3"}), subset({"3"})},           {subset({"3"}), subset({"4"})},
        {subset({"-7"}), subset({"7"})},          {subset({"0", "1"}), subset({"0", "1"})},
        {subset({"0", "1"}), subset({"1", "1"})}, {subset({"2", "5", "9"}), subset({"2", "5", "8"})},
        {subset({"3"}), subset({"3", "0"})},      {subset({"123456789012"}), subset({"123456789013"})},
    };
    for (const auto& c : cases) {
        const bool subset_answer = is_subset(c.first, c.second, scope, scope);
        const bool disjoint_answer = is_disjoint(c.first, c.second, scope, scope);
        const bool across_answer = maps::is_disjoint_isl(c.first, c.second, i, scope, scope);
        const bool same_length = c.first.size() == c.second.size();
        EXPECT_EQ(constant_subset(c.first, c.second).has_value(), same_length);

        const OperationLimit limit(kShortcutMinOperations);
        SHORTCUT_SET_TESTS = false;
        const std::string what = testing::text(c.first[0]) + "... vs " + testing::text(c.second[0]) + "...";
        EXPECT_EQ(subset_answer, is_subset(c.first, c.second, scope, scope)) << what;
        EXPECT_EQ(disjoint_answer, is_disjoint(c.first, c.second, scope, scope)) << what;
        EXPECT_EQ(across_answer, maps::is_disjoint_isl(c.first, c.second, i, scope, scope)) << what;
        SHORTCUT_SET_TESTS = true;
    }
}

TEST(SetsTest, CanonicalDimensionNames) {
    isl_ctx* ctx = isl_ctx_alloc();
    isl_options_set_on_error(ctx, ISL_ON_ERROR_CONTINUE);
    isl_map* map = canonicalize_map_dims(isl_map_read_from_str(ctx, "{ [a, b] -> [c] }"), "in_", "out_");
    ASSERT_NE(map, nullptr);
    EXPECT_STREQ(isl_map_get_dim_name(map, isl_dim_in, 0), "in_0");
    EXPECT_STREQ(isl_map_get_dim_name(map, isl_dim_in, 1), "in_1");
    EXPECT_STREQ(isl_map_get_dim_name(map, isl_dim_out, 0), "out_0");
    isl_map_free(map);
    EXPECT_EQ(canonicalize_map_dims(nullptr, "in_", "out_"), nullptr);
    isl_ctx_free(ctx);
}

} // namespace
} // namespace symbolic
} // namespace velk
