/*
 * Covers small helpers: joining strings, reading signed and unsigned numbers, dereferencing and
 * adding const, along with the exception type's message. The number tests fix which texts are
 * accepted and also the exact type and wording of each error.
 */
#include "ir/helpers.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <type_traits>

#include "ir/exceptions.h"

namespace velk {
namespace {

// The separator goes only between items, so a single item comes back unchanged and an empty list
// gives an empty string.
TEST(HelpersTest, Join) {
    EXPECT_EQ(helpers::join({"a", "b", "c"}, ", "), "a, b, c");
    EXPECT_EQ(helpers::join({"i >= 0", "i < N"}, " and "), "i >= 0 and i < N");
    EXPECT_EQ(helpers::join({"only"}, ", "), "only");
    EXPECT_EQ(helpers::join({}, ", "), "");
}

// Besides the words true and false, the rules are those of std::stoull: leading spaces and a plus
// sign are accepted, and reading stops at the first non-digit, so "12abc" gives 12. "-0" is
// accepted because its value is zero. The last case is the largest 64-bit value.
TEST(HelpersTest, ParseNumberUnsigned) {
    const std::pair<const char*, std::uint64_t> cases[] = {
        {"true", 1}, {"false", 0}, {"12abc", 12}, {"  42", 42}, {"+7", 7}, {"-0", 0},
        {"18446744073709551615", 18446744073709551615ull},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(helpers::parse_number_unsigned(text), expected) << text;
}

// Passes only when f throws Error, or a type derived from it, with exactly this message. An
// exception of another type is not caught here and fails the test through GoogleTest.
template <class Error, class F>
void expect_error(F&& f, const std::string& message) {
    try {
        f();
        ADD_FAILURE() << "no exception, expected: " << message;
    } catch (const Error& e) {
        EXPECT_EQ(std::string(e.what()), message);
    }
}

// The words are case-sensitive, so "True" is no number. The bare function names are how libstdc++
// words these errors.
TEST(HelpersTest, ParseNumberErrors) {
    for (const char* text : {"True", "", "abc"}) {
        expect_error<std::invalid_argument>([&] { helpers::parse_number_unsigned(text); }, "stoull");
        expect_error<std::invalid_argument>([&] { helpers::parse_number_signed(text); }, "stoll");
    }
    // Each text is one above the largest value of its type.
    expect_error<std::out_of_range>([] { helpers::parse_number_unsigned("18446744073709551616"); }, "stoull");
    expect_error<std::out_of_range>([] { helpers::parse_number_signed("9223372036854775808"); }, "stoll");
    // A negative literal must not wrap around to a huge unsigned value.
    for (const char* text : {"-1", " -5", "-18446744073709551615"}) {
        expect_error<std::out_of_range>([&] { helpers::parse_number_unsigned(text); },
                                        std::string("Negative number cannot be read as unsigned: ") + text);
    }
}

TEST(HelpersTest, ParseNumberSigned) {
    EXPECT_EQ(helpers::parse_number_signed("true"), 1);
    EXPECT_EQ(helpers::parse_number_signed("false"), 0);
    EXPECT_EQ(helpers::parse_number_signed("-1"), -1);
    EXPECT_EQ(helpers::parse_number_signed("-9223372036854775808"), INT64_MIN);
}

TEST(HelpersTest, IndirectAndAddConst) {
    auto owner = std::make_unique<int>(3);
    int& ref = helpers::indirect(owner);
    ref = 4;
    EXPECT_EQ(*owner, 4);
    const int& cref = helpers::add_const(ref);
    // Comparing addresses shows that add_const refers to the same int instead of a copy.
    EXPECT_EQ(&cref, owner.get());
    static_assert(std::is_same_v<decltype(helpers::add_const(ref)), const int&>);
}

TEST(HelpersTest, InvalidVELKExceptionCarriesMessage) {
    const InvalidVELKException e("Structure: S not found");
    // The message has to survive copying, which exceptions can undergo when thrown or caught by
    // value.
    const InvalidVELKException copy = e;
    EXPECT_STREQ(copy.what(), "Structure: S not found");
}

} // namespace
} // namespace velk
