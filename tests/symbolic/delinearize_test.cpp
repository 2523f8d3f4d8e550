#include "symbolic/delinearize.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "symbolic/expression_matchers.h"
#include "symbolic/scope_fixture.h"

namespace velk {
namespace symbolic {
namespace {

using testing::Scope;
using testing::subset;

void expect_subset(const Subset& actual, const Subset& expected, const std::string& what) {
    ASSERT_EQ(actual.size(), expected.size()) << what;
    for (std::size_t k = 0; k < actual.size(); ++k) EXPECT_SYM_EQ(actual[k], expected[k]) << what << " at " << k;
}

// i in [0, M - 1], j in [0, N - 1]; N and M constant sizes from 1 up.
Scope rows() {
    Scope scope;
    scope.var("i", "0", "M - 1").var("j", "0", "N - 1").var("k", "0", "L - 1");
    scope.constant("N", "1", "oo").constant("M", "1", "oo").constant("L", "1", "oo");
    return scope;
}

TEST(DelinearizeTest, SplitsOnlyExactly) {
    const struct {
        Subset input;
        Subset expected;
    } cases[] = {
        {subset({}), subset({})},
        {subset({"N*i + j"}), subset({"i", "j"})},
        // The inner remainder j + 1 reaches N: element (i, N - 1) + 1 is element (i + 1, 0).
        {subset({"N*i + j + N + 1"}), subset({"N*i + j + N + 1"})},
        {subset({"N*i + j + N"}), subset({"i + 1", "j"})},
        {subset({"2*i + 2"}), subset({"i + 1"})},
        {subset({"2*i + 1"}), subset({"2*i + 1"})},
        {subset({"5"}), subset({"5"})},
        {subset({"N"}), subset({"N"})},
        {subset({"i*j"}), subset({"i*j"})},
        {subset({"-i + j"}), subset({"-i + j"})},  // stride -1
        {subset({"N*L*i + L*j + k"}), subset({"i", "j", "k"})},
        {subset({"N*L*i + L*j + k + N*L"}), subset({"i + 1", "j", "k"})},
        // j + 1 reaches N: element (i, N - 1, k) + L is element (i + 1, 0, k).
        {subset({"N*L*i + L*j + k + L"}), subset({"N*L*i + L*j + k + L"})},
        {subset({"N*L*i + N*j + k"}), subset({"N*L*i + N*j + k"})},  // j's stride N need not exceed k
        {subset({"N*i + j", "j + 1"}), subset({"i", "j", "j + 1"})},
        {subset({"i + 1"}), subset({"i + 1"})},
    };
    const Scope scope = rows();
    for (const auto& c : cases) expect_subset(delinearize(c.input, scope), c.expected, testing::text(c.input.empty() ? zero() : c.input[0]));
}

TEST(DelinearizeTest, NumericStrides) {
    Scope scope;
    scope.var("i", "0", "10").var("j", "0", "3").var("k", "0", "1");
    const struct {
        const char* input;
        Subset expected;
    } cases[] = {
        {"4*i + j", subset({"i", "j"})},
        {"4*i + j + 4", subset({"i + 1", "j"})},
        // 4*i + j + 5 = 4*(i + 1) + (j + 1) with j + 1 up to 4: (i, 3) + 5 is (i + 2, 0).
        {"4*i + j + 5", subset({"4*i + j + 5"})},
        {"4*i + 2*k", subset({"i", "k"})},
        {"2*k + i", subset({"i + 2*k"})},  // i up to 10 does not fit below stride 2
        {"8*i + 4*k + j", subset({"i", "k", "j"})},
        {"4*i + 3*k + j", subset({"4*i + 3*k + j"})},
    };
    for (const auto& c : cases) expect_subset(delinearize({parse(c.input)}, scope), c.expected, c.input);
}

TEST(DelinearizeTest, ProofsThatFail) {
    // j from -1: the remainder may be negative.
    Scope negative = rows();
    negative.var("j", "-1", "N - 1");
    expect_subset(delinearize(subset({"N*i + j"}), negative), subset({"N*i + j"}), "j >= -1");

    // j up to N: the remainder may equal the stride, which equal maxima would let through.
    Scope wide = rows();
    wide.constant("N", "1", "1024").var("j", "0", "N");
    expect_subset(delinearize(subset({"N*i + j"}), wide), subset({"N*i + j"}), "j <= N");

    // No lower bound on the stride.
    Scope free_stride = rows();
    free_stride.constant("N", "-oo", "oo");
    expect_subset(delinearize(subset({"N*i + j"}), free_stride), subset({"N*i + j"}), "N unbounded");

    // A constant symbol with an update is loop-varying: a dimension, not a stride.
    Scope updated = rows();
    updated.constant("j", "0", "N - 1").update("j", "j + 1");
    expect_subset(delinearize(subset({"N*i + j"}), updated), subset({"i", "j"}), "j updated");

    EXPECT_THROW(delinearize(subset({"N*x + j"}), rows()), std::out_of_range);
}

// A scope merges a loop's bound with what encloses it (the type's limit, another loop), so a
// bound is often a Min (Max); the whole Min bounds j only by its loosest argument.
TEST(DelinearizeTest, EachArgumentOfAMergedBoundCounts) {
    const struct {
        const char* lower;
        const char* upper;
        bool splits;
    } cases[] = {
        {"0", "min(9223372036854775807, N - 1)", true},
        {"0", "min(N - 1, 7)", true},  // either argument proves it
        {"max(0, M - 5)", "N - 1", true},
        {"max(0, 1 - N)", "min(N - 1, L)", true},
        {"0", "min(9223372036854775807, N)", false},  // j may reach the stride
        {"0", "min(L, M)", false},
        {"max(-1, 1 - N)", "N - 1", false},  // j may be -1
    };
    for (const auto& c : cases) {
        Scope scope = rows();
        scope.var("j", c.lower, c.upper);
        const Subset flat = subset({"N*i + j + N"});
        expect_subset(delinearize(flat, scope), c.splits ? subset({"i + 1", "j"}) : flat,
                      std::string(c.lower) + " <= j <= " + c.upper);
    }
    Scope cube = rows();
    cube.var("j", "0", "min(9223372036854775807, N - 1)").var("k", "0", "min(9223372036854775807, L - 1)");
    expect_subset(delinearize(subset({"N*L*i + L*j + k"}), cube), subset({"i", "j", "k"}), "3-D");
}

// A triangular nest bounds j through the enclosing loop's variable: j <= i + c, i <= M - 1. The
// chain to i's own bound proves the split where it holds, and only there.
TEST(DelinearizeTest, BoundsThroughAnEnclosingVariable) {
    const struct {
        const char* i_upper;
        const char* j_lower;
        const char* j_upper;
        bool splits;
    } cases[] = {
        {"min(9223372036854775807, N - 1)", "0", "min(9223372036854775807, i)", true},
        {"min(9223372036854775807, N - 1)", "0", "min(9223372036854775807, i - 1)", true},
        {"N - 1", "0", "i", true},
        {"min(9223372036854775807, N - 1)", "0", "min(9223372036854775807, i + 1)", false},
        {"min(9223372036854775807, N)", "0", "min(9223372036854775807, i)", false},
        {"N - 1", "max(-9223372036854775807, i - N)", "N - 1", false},  // j may be negative
    };
    for (const auto& c : cases) {
        Scope scope = rows();
        scope.var("i", "0", c.i_upper).var("j", c.j_lower, c.j_upper);
        const Subset flat = subset({"N*i + j"});
        expect_subset(delinearize(flat, scope), c.splits ? subset({"i", "j"}) : flat,
                      std::string("i <= ") + c.i_upper + ", " + c.j_lower + " <= j <= " + c.j_upper);
    }
}

// A cube of one symbolic side has strides N**2 and N: the power is a stride of at least 1, and
// the wider stride comes first whatever the order of the symbols.
TEST(DelinearizeTest, CubeOfOneSymbolicSide) {
    Scope scope = rows();
    scope.var("i", "0", "N - 1").var("k", "0", "min(9223372036854775807, N - 1)");
    for (const char* flat : {"(i*N + j)*N + k", "N*(k*N + j) + i", "N**2*i + N*j + k + N**2"}) {
        const bool first_i = std::string(flat).find("k*N") == std::string::npos;
        const bool shifted = std::string(flat).find("+ N**2") != std::string::npos;
        expect_subset(delinearize(subset({flat}), scope),
                      first_i ? subset({shifted ? "i + 1" : "i", "j", "k"}) : subset({"k", "j", "i"}),
                      flat);
    }
}

// Rows counted downwards: a coefficient -N of i is stride N over the mirrored dimension q - i,
// under the same proof (the dimension's value q - i at least 0, the inner remainder in
// [0, N - 1]).
TEST(DelinearizeTest, MirroredDimensions) {
    const struct {
        const char* input;
        const char* j_upper;
        Subset expected;
    } cases[] = {
        {"N*(M - 1 - i) + j", "N - 1", subset({"M - 1 - i", "j"})},
        {"N*(M - i) + j + 1", "N - 2", subset({"M - i", "j + 1"})},
        {"N*(M - 1 - i) + j + N", "N - 1", subset({"M - i", "j"})},
        {"N*L*(M - 1 - i) + L*j + k", "N - 1", subset({"M - 1 - i", "j", "k"})},
        // M - 2 - i is -1 at i = M - 1.
        {"N*(M - 2 - i) + j", "N - 1", subset({"N*(M - 2 - i) + j"})},
        {"-N*i + j", "N - 1", subset({"-N*i + j"})},
        // j + 1 reaches N: element (M - 1 - i, N - 1) + 1 is element (M - i, 0).
        {"N*(M - 1 - i) + j + 1", "N - 1", subset({"N*(M - 1 - i) + j + 1"})},
        {"N*(M - 1 - i) + j", "N", subset({"N*(M - 1 - i) + j"})},
        {"N*(M - 1 - i) - j", "N - 1", subset({"N*(M - 1 - i) - j"})},  // -j below 0
        {"-i + j", "N - 1", subset({"-i + j"})},
    };
    for (const auto& c : cases) {
        Scope scope = rows();
        scope.var("j", "0", c.j_upper);
        expect_subset(delinearize({parse(c.input)}, scope), c.expected, std::string(c.input) + ", j <= " + c.j_upper);
    }

    Scope numeric;
    numeric.var("i", "0", "10").var("j", "0", "3");
    const struct {
        const char* input;
        Subset expected;
    } numbers[] = {
        {"40 - 4*i + j", subset({"10 - i", "j"})},
        {"45 - 4*i + j", subset({"45 - 4*i + j"})},  // j + 1 up to 4
        {"36 - 4*i + j", subset({"36 - 4*i + j"})},  // 9 - i down to -1
    };
    for (const auto& c : numbers) expect_subset(delinearize({parse(c.input)}, numeric), c.expected, c.input);

    // No upper bound of i: M - 1 - i has no lower one.
    Scope open = rows();
    open.var("i", "0", "oo");
    expect_subset(delinearize(subset({"N*(M - 1 - i) + j"}), open), subset({"N*(M - 1 - i) + j"}), "i unbounded");
    // A stride not proved positive either way.
    Scope free_stride = rows();
    free_stride.constant("N", "-oo", "oo");
    expect_subset(delinearize(subset({"N*(M - 1 - i) + j"}), free_stride), subset({"N*(M - 1 - i) + j"}), "N unbounded");
}

TEST(DelinearizeTest, PairsSplitAlikeOrNotAtAll) {
    Scope scope = rows();
    scope.var("l", "0", "N - 1").var("m", "0", "M - 1");
    const struct {
        Subset first;
        Subset second;
        Subset first_expected;
        Subset second_expected;
    } cases[] = {
        {subset({"N*i + j"}), subset({"N*m + l"}), subset({"i", "j"}), subset({"m", "l"})},
        // 2*i splits with stride 2, 4 does not split on its own: it is divided along 2*i's
        // stride, never 2*i alone (that would lose i = 2); 5 is no multiple of 2.
        {subset({"2*i"}), subset({"4"}), subset({"i"}), subset({"2"})},
        {subset({"2*i"}), subset({"5"}), subset({"2*i"}), subset({"5"})},
        {subset({"N*i + j"}), subset({"M*k + l"}), subset({"N*i + j"}), subset({"M*k + l"})},
        {subset({"N*i + j", "0"}), subset({"N*m + l", "1"}), subset({"i", "j", "0"}), subset({"m", "l", "1"})},
        {subset({"N*i + j", "2*i"}), subset({"N*m + l", "3"}), subset({"i", "j", "2*i"}), subset({"m", "l", "3"})},
        {subset({"N*i + j"}), subset({"N*m + l", "0"}), subset({"N*i + j"}), subset({"N*m + l", "0"})},
        // A row counted downwards against one counted upwards: both stride N.
        {subset({"N*(M - 1 - i) + j"}), subset({"N*m + l"}), subset({"M - 1 - i", "j"}), subset({"m", "l"})},
        {subset({"N*(M - 1 - i) + j"}), subset({"N*(M - 1 - m) + l + N"}), subset({"M - 1 - i", "j"}),
         subset({"M - m", "l"})},
        // The neighbour j + 1 does not split: both sides stay flat.
        {subset({"N*(M - 1 - i) + j"}), subset({"N*(M - 1 - m) + l + 1"}), subset({"N*(M - 1 - i) + j"}),
         subset({"N*(M - 1 - m) + l + 1"})},
    };
    for (const auto& c : cases) {
        const auto [a, b] = delinearize_pair(c.first, c.second, scope, scope);
        expect_subset(a, c.first_expected, "first " + testing::text(c.first[0]));
        expect_subset(b, c.second_expected, "second " + testing::text(c.second[0]));
    }
    const auto entries = delinearize_entries(subset({"N*i + j + N", "5"}), scope);
    ASSERT_EQ(entries.size(), 2u);
    expect_subset(entries[0].strides, subset({"N", "1"}), "strides");
    EXPECT_TRUE(entries[1].strides.empty());
}

// A diagonal element N*i + i splits on its own as one dimension of stride N + 1; beside an
// entry split at [N, 1] it is written along those strides, where its remainder fits the row.
TEST(DelinearizeTest, DiagonalAlongTheStridesOfItsRow) {
    const struct {
        const char* i_upper;
        const char* first;
        const char* second;
        Subset first_expected;
        Subset second_expected;
    } cases[] = {
        {"N - 2", "N*i + i", "N*i + j", subset({"i", "i"}), subset({"i", "j"})},
        {"N - 2", "N*j + i", "(N + 1)*i", subset({"j", "i"}), subset({"i", "i"})},
        {"N - 2", "N*i + i + 1", "N*i + j", subset({"i", "i + 1"}), subset({"i", "j"})},
        {"N - 1", "N*i + i", "N*i + j", subset({"i", "i"}), subset({"i", "j"})},
        {"N - 2", "j", "N*i + j", subset({"0", "j"}), subset({"i", "j"})},
        {"N - 2", "N*(N - 1 - i) + i", "N*i + j", subset({"N - 1 - i", "i"}), subset({"i", "j"})},
        // The remainder reaches N, the row has no room, or no stride of one side divides the other.
        {"N - 1", "N*i + i + 1", "N*i + j", subset({"N*i + i + 1"}), subset({"N*i + j"})},
        {"N", "N*i + i", "N*i + j", subset({"N*i + i"}), subset({"N*i + j"})},
        {"N - 2", "N*i + i", "N*j", subset({"N*i + i"}), subset({"N*j"})},
        {"N - 2", "N*i + 2*j", "N*i + j", subset({"N*i + 2*j"}), subset({"N*i + j"})},
    };
    for (const auto& c : cases) {
        Scope scope = rows();
        scope.var("i", "0", c.i_upper).var("j", "0", "N - 1");
        const std::string what = std::string(c.first) + " vs " + c.second + ", i <= " + c.i_upper;
        const auto [a, b] = delinearize_pair(subset({c.first}), subset({c.second}), scope, scope);
        expect_subset(a, c.first_expected, "first of " + what);
        expect_subset(b, c.second_expected, "second of " + what);
        const auto [b2, a2] = delinearize_pair(subset({c.second}), subset({c.first}), scope, scope);
        expect_subset(a2, c.first_expected, "first of swapped " + what);
        expect_subset(b2, c.second_expected, "second of swapped " + what);
    }
}

} // namespace
} // namespace symbolic
} // namespace velk
