#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "library_nodes/parameter_bound.h"
#include "support/expect_error.h"
#include "symbolic/symbolic.h"

namespace velk::library_nodes::test {
namespace {

symbolic::Expression ex(const std::string& text) { return symbolic::parse(text); }

// What is known before the code runs: a number against a number, an expression that differs
// from its minimum by a number, and a maximum on either side; everything else is left to the
// run.
TEST(ParameterBound, ComparesWhatIsKnownAndLeavesTheRestToTheRun) {
    const struct {
        const char* value;
        const char* minimum;
        Bound expected;
    } cases[] = {
        {"3", "3", Bound::Holds},
        {"2", "3", Bound::Fails},
        {"0", "max(1, K)", Bound::Fails},       // below its first argument
        {"K - 1", "max(1, K)", Bound::Fails},   // below its second
        {"2", "max(1, K)", Bound::Unknown},
        {"K + 1", "K", Bound::Holds},
        {"max(1, K)", "max(1, K)", Bound::Holds},
        {"max(1, K)", "K", Bound::Holds},       // one argument reaches it
        {"S", "1", Bound::Unknown},
        {"-1/2", "0", Bound::Fails},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.value) + " >= " + c.minimum);
        EXPECT_EQ(compare(ex(c.value), ex(c.minimum)), c.expected);
    }
}

TEST(ParameterBound, TheRunTimeTestHoldsEachUnknownPartOnceAndValidateRefusesTheFirstFailure) {
    const std::vector<ParameterBound> bounds = {
        {ex("LA"), ex("max(1, K)"), "lda"},
        {ex("max(1, N)"), ex("max(1, N)"), "ldb"},
        {ex("LA"), ex("K"), "again"},
        {ex("S"), ex("1"), "stride"},
    };
    EXPECT_EQ(run_time_test(bounds)->__str__(), "And(1 <= LA, 1 <= S, K <= LA)");
    EXPECT_NO_THROW(refuse_failing(bounds));
    EXPECT_TRUE(symbolic::is_true(run_time_test({bounds[1]})));

    std::vector<ParameterBound> failing = bounds;
    failing.push_back({ex("0"), ex("1"), "dilation of axis 0 must be at least 1"});
    failing.push_back({ex("-1"), ex("0"), "count"});
    test_support::expect_invalid([&] { refuse_failing(failing); },
                                 "dilation of axis 0 must be at least 1");
    EXPECT_TRUE(symbolic::is_false(run_time_test(failing)));
}

} // namespace
} // namespace velk::library_nodes::test
