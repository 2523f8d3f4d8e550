#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "symbolic/core/integer_valued.h"
#include "symbolic/core/symcore.h"

using namespace symcore;

namespace {

RCP<const Basic> S(const char* name) { return symbol(name); }
RCP<const Basic> I(long long v) { return integer(v); }
RCP<const Basic> Q(long long p, long long q) { return rational(p, q); }
RCP<const Basic> D(double v) { return real_double(v); }

struct ParseCase {
    std::string text;
    RCP<const Basic> expected;
};

void expect_parses(const std::vector<ParseCase>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        RCP<const Basic> got;
        try {
            got = parse(c.text);
        } catch (const ParseError& e) {
            ADD_FAILURE() << "ParseError: " << e.what();
            continue;
        }
        EXPECT_TRUE(eq(*got, *c.expected)) << "got " << str(*got) << ", expected " << str(*c.expected);
    }
}

TEST(Parser, Arithmetic) {
    auto a = S("a"), b = S("b"), x = S("x"), y = S("y"), z = S("z"), n = S("n"), N = S("N");
    auto i = S("i"), j = S("j");
    expect_parses({
        {"42", I(42)},
        {"-1 + N", add(I(-1), N)},
        {"i - j", sub(i, j)},
        {"a - b - x", sub(sub(a, b), x)},
        {"2*i", mul(I(2), i)},
        {"-n", neg(n)},
        {"x/y", div(x, y)},
        {"x/y/z", div(div(x, y), z)},
        {"x/(y*z)", div(x, mul(y, z))},
        {"n/2", mul(Q(1, 2), n)},
        {"(1/2)*n", mul(Q(1, 2), n)},
        {"6/4", Q(3, 2)},
        {"x/0", mul(x, complex_infinity())},
        {"2*(a + b)", mul(I(2), add(a, b))},
        {"(a + b)**2", pow(add(a, b), I(2))},
        {"a**b", pow(a, b)},
        {"a^b", pow(a, b)},
        {"2**3**2", I(512)},          // right-associative
        {"-2**2", I(-4)},             // the power binds tighter than the sign
        {"(-2)**x", pow(I(-2), x)},
        {"2**-1", Q(1, 2)},
        {"9**9**9", pow(I(9), I(387420489))},  // too large to fold: stays a power
        {"x**-y", pow(x, neg(y))},
        {"--x", x},
        {"+x", x},
        {"-+-x", x},
        {"1 + 2*3 - 4/2", I(5)},
        {"i*N*M + j*M + k + 1",
         add({mul({i, N, S("M")}), mul(j, S("M")), S("k"), I(1)})},
        {" \t x\n +\r1 ", add(x, I(1))},
        {"n*True", mul(n, boolean_true())},
        // A double and an integer beyond 2^53: C converts the integer, then divides once.
        {"9007199254740993.0 / 9007199254740993", D(1.0)},
        {"1.0 / 9007199254740993", D(1.0 / 9007199254740992.0)},
    });
}

// With the names that hold integers known, "/" of two integer-valued sides is C's truncating
// division and "%" its remainder; any side that may be fractional keeps exact division.
TEST(Parser, DivisionOfIntegersTruncates) {
    const IntegerNames integers = [](const std::string& name) {
        return name == "n" || name == "i" || name == "k";
    };
    auto n = S("n"), i = S("i"), x = S("x");
    auto idiv = [](RCP<const Basic> a, RCP<const Basic> b) { return function_symbol("idiv", {a, b}); };
    auto imod = [](RCP<const Basic> a, RCP<const Basic> b) { return function_symbol("imod", {a, b}); };
    const std::vector<ParseCase> cases = {
        {"n / 2", idiv(n, I(2))},
        {"2*(n / 2)", mul(I(2), idiv(n, I(2)))},
        {"n / 2 * 2", mul(I(2), idiv(n, I(2)))},  // left to right, as C reads it
        {"2 * n / 2", idiv(mul(I(2), n), I(2))},
        {"n / 2 / 3", idiv(idiv(n, I(2)), I(3))},
        {"i < n / 2", Lt(i, idiv(n, I(2)))},
        {"k(i) / n", idiv(function_symbol("k", {i}), n)},
        {"(n + 1) / -2", idiv(add(n, I(1)), I(-2))},
        {"max(n, 3) / 2", idiv(max({n, I(3)}), I(2))},
        {"-7 / 2", I(-3)},
        {"7 / -2", I(-3)},
        {"-7 % 2", I(-1)},
        {"7 % -3", I(1)},
        {"n / 1", n},
        {"n / 0", idiv(n, I(0))},
        {"n % 4", imod(n, I(4))},
        {"x / 2", mul(Q(1, 2), x)},
        {"n / 2.0", mul(D(0.5), n)},
        // A product with the rounded 1/3.0 is not C's quotient.
        {"x / 3.0", mul(x, make_rcp<const Pow>(D(3.0), I(-1)))},
        {"x / -0.1", mul(x, make_rcp<const Pow>(D(-0.1), I(-1)))},
        {"n / x", div(n, x)},
        {"n * (1/2)", I(0)},  // as C reads it
        // The absolute value of an integer is one.
        {"abs(n) / 2", idiv(abs(n), I(2))},
        {"abs(i - n) / 2 * 2", mul(I(2), idiv(abs(sub(i, n)), I(2)))},
        {"abs(x) / 2", mul(Q(1, 2), abs(x))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto got = parse(c.text, integers);
        EXPECT_TRUE(eq(*got, *c.expected)) << "got " << str(*got) << ", expected " << str(*c.expected);
    }
    // Without names, "/" stays exact; "%" is always the integer remainder.
    EXPECT_TRUE(eq(*parse("n / 2"), *mul(Q(1, 2), n)));
    EXPECT_TRUE(eq(*parse("7 / 2"), *Q(7, 2)));
    EXPECT_TRUE(eq(*parse("n % 2"), *imod(n, I(2))));
}

// The operations listed are those C performs when the program runs: one per operator with an
// operand that is not a constant, left to right, whatever the folding merges afterwards;
// constants alone and the indices of an element are not among them.
TEST(Parser, ListsTheOperationsPerformedAtRunTime) {
    const IntegerNames integers = [](const std::string& name) { return name == "n"; };
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"x(n + 1) / 3.0 / 3.0", "//"},
        {"x + 1e16 - 1e16", "+-"},
        {"x * (2.0 * 3.0)", "*"},
        {"-x / 3.0", "/"},
        {"2.0 * 3.0 * x", "*"},
        {"x + 1/2", "+"},
        {"7.0 / 3.0", ""},
        {"x(n*2)", ""},
        {"x ** 2", "^"},
        {"x - x", "-"},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        std::vector<WrittenOperation> operations;
        parse(text, integers, operations);
        std::string got;
        for (const WrittenOperation& operation : operations) got += operation.op;
        EXPECT_EQ(got, expected);
    }
    std::vector<WrittenOperation> operations;
    parse("x * 2.0 * 4.0", integers, operations);
    ASSERT_EQ(operations.size(), 2u);
    EXPECT_TRUE(eq(*operations[1].left, *mul(D(2.0), S("x"))));
    EXPECT_TRUE(eq(*operations[1].right, *D(4.0)));
}

TEST(Parser, NumbersAndNames) {
    auto x = S("x");
    expect_parses({
        {"0", I(0)},
        {"123456789012345678901234567890",
         integer(integer_class::from_string("123456789012345678901234567890"))},
        {"-9223372036854775808", integer(integer_class::from_string("-9223372036854775808"))},
        {"2.5", D(2.5)},
        {"2.0", D(2.0)},
        {"0.1", D(0.1)},
        {".5", D(0.5)},
        {"5.", D(5.0)},
        {"1e3", D(1000.0)},
        {"1.5E-3", D(1.5e-3)},
        {"1e+300", D(1e300)},
        {"5e-324", D(5e-324)},
        {"0.30000000000000004", D(0.30000000000000004)},
        {"threadIdx.x + blockIdx.x", add(S("threadIdx.x"), S("blockIdx.x"))},
        {"$tmp_1", S("$tmp_1")},
        {"\xce\xb1 + 1", add(S("\xce\xb1"), I(1))},
        // Every name is a symbol: no built-in constants besides oo and zoo.
        {"e + E + I + pi + inf + nan + Catalan",
         add({S("e"), S("E"), S("I"), S("pi"), S("inf"), S("nan"), S("Catalan")})},
        {"true", S("true")},
        {"oo", infinity()},
        {"-oo", negative_infinity()},
        {"zoo", complex_infinity()},
        {"x + oo", add(x, infinity())},
        {"True", boolean_true()},
        {"False", boolean_false()},
        {"max", S("max")},
    });
}

TEST(Parser, RelationsCallsAndLogic) {
    auto a = S("a"), b = S("b"), x = S("x"), y = S("y"), z = S("z");
    expect_parses({
        {"x < y", Lt(x, y)},
        {"x <= y", Le(x, y)},
        {"x > y", Lt(y, x)},
        {"x >= y", Le(y, x)},
        {"x == y", Eq(x, y)},
        {"x != y", Ne(x, y)},
        {"1 + 2 < x", Lt(I(3), x)},
        {"2 < 1", boolean_false()},
        {"(x < y) == (y < z)", Eq(Lt(x, y), Lt(y, z))},
        {"f()", function_symbol("f", {})},
        {"sizeof()", function_symbol("sizeof", {})},
        {"f(x, y + 1)", function_symbol("f", {x, add(y, I(1))})},
        {"zext_i64(n)", function_symbol("zext_i64", {S("n")})},
        {"f(x < y)", function_symbol("f", {Lt(x, y)})},
        {"max(x, max(y, 2), 1)", max({x, y, I(2)})},
        {"min(x, min(y, z))", min({x, y, z})},
        {"min(x)", x},
        {"And(x < y, y < z)", logical_and({Lt(x, y), Lt(y, z)})},
        {"Or(x < y, y <= x)", boolean_true()},
        {"Not(x < y)", Le(y, x)},
        {"Xor(x < y, a < b)", logical_xor({Lt(x, y), Lt(a, b)})},
        {"Not(Xor(x < y, a < b))", logical_not(logical_xor({Lt(x, y), Lt(a, b)}))},
        {"And()", boolean_true()},
        {"abs(x)", abs(x)},
        {"abs(-3)", I(3)},
        {"ceiling(x/2)", ceiling(div(x, I(2)))},
        {"ceiling(7/2)", I(4)},
        {"truncate(x)", truncate(x)},
        // The code printer's C names read back as the same kinds.
        {"fabs(x)", abs(x)},
        {"ceil(x)", ceiling(x)},
        {"trunc(x)", truncate(x)},
        {"oo(x)", function_symbol("oo", {x})},
    });
}

TEST(Parser, ErrorsNameTheTextAndPosition) {
    struct ErrorCase {
        std::string text;
        std::string message;  // expected to occur in what()
    };
    const std::vector<ErrorCase> cases = {
        {"", "empty expression at position 0"},
        {"   ", "empty expression at position 3"},
        {"x +", "unexpected end of input at position 3 in 'x +'"},
        {"x + * y", "unexpected '*' at position 4"},
        {"100x", "invalid number '100x' (a product needs an explicit '*') at position 0"},
        {"2 x", "unexpected 'x' at position 2"},
        {"1.2.3", "invalid number '1.2.3' at position 0"},
        {"010", "leading zeros are not allowed in the integer '010' at position 0"},
        {"(x + 1", "expected ')' but the input ended at position 6"},
        {"x + 1)", "unmatched ')' at position 5"},
        {"f(x,)", "unexpected ')' at position 4"},
        {"f(x y)", "expected ',' or ')' but found 'y' at position 4"},
        {"a < b < c", "unexpected '<' (a chain of relations needs parentheses) at position 6"},
        {"x = 1", "unexpected '=' (equality is written '==') at position 2"},
        {"x ! y", "unexpected character '!' at position 2"},
        {"x # y", "unexpected character '#' at position 2"},
        {std::string("x\x01", 2), "unexpected character '\\x01' at position 1"},
        {"1e999", "number '1e999' is out of the range of a double at position 0"},
        {"Not(x < y, y < x)", "'Not' takes 1 argument, got 2 at position 0"},
        {"1 + abs()", "'abs' takes 1 argument, got 0 at position 4"},
        {"And(x, y < 1)", "'And' takes conditions, got 'x' at position 0"},
        {"max()", "'max' needs at least one argument at position 0"},
        {"True < False", "Invalid comparison of Boolean objects. in 'True < False' at position 0"},
        {std::string(1000, '(') + "x" + std::string(1000, ')'), "nested deeper than 200 levels"},
        {std::string(100000, '-') + "x", "nested deeper than 200 levels"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 40));
        try {
            auto e = parse(c.text);
            ADD_FAILURE() << "parsed as " << str(*e);
        } catch (const ParseError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
}

TEST(Parser, PowerTowerDepthIsBounded) {
    std::string tower = "x";
    for (int i = 0; i < 500; ++i) tower += "**x";
    EXPECT_THROW(parse(tower), ParseError);
    std::string shallow = "x";
    for (int i = 0; i < 50; ++i) shallow += "**x";
    EXPECT_NO_THROW(parse(shallow));
}

} // namespace
