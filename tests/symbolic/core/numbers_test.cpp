/*
 * Checks the numeric layer from the bottom up. First comes the integer type, whose values move
 * between a 64-bit form and a big one, then the number nodes built on it: exact integers and
 * rationals, doubles, infinities and NaN. Makers must bring a value to one normal form, because
 * equality, hashing and the later arithmetic checks compare by structure. Two orderings are kept
 * apart: compare_num goes by value and can report that there is no order, while compare ranks by
 * kind first and suits sorting.
 */
#include <gtest/gtest.h>

#include <climits>
#include <limits>
#include <string>
#include <vector>

#include "symbolic/core/expect_core_eq.h"
#include "symbolic/core/symcore.h"

using namespace symcore;

namespace {

using N = RCP<const Number>;

// The two ends of the 64-bit range; one step past either no longer fits, which makes them the
// starting points for the overflow cases.
const integer_class kMax(LLONG_MAX);
const integer_class kMin(LLONG_MIN);

// For values too large to be written as a C++ integer literal.
integer_class big(const std::string& s) { return integer_class::from_string(s); }

N I(long long v) { return integer(v); }
// The result need not be a Rational: 4/2 comes back as an Integer and a zero denominator gives zoo
// or NaN.
N Q(long long p, long long q) { return rational(p, q); }
// An infinite or NaN double comes back as the matching symbolic number, not as a double node.
N D(double v) { return real_double(v); }
N oo() { return infinity(); }
N moo() { return negative_infinity(); }
N zoo() { return complex_infinity(); }
N nan() { return not_a_number(); }

TEST(IntegerClassTest, ArithmeticCrossesTheInt64Boundary) {
    struct Case {
        integer_class got;
        std::string want;
    };
    // The magnitude of kMin is one more than kMax, so negating it, taking abs or dividing by -1
    // overflows 64 bits, and gcd(kMin, 0) meets the same limit. In plain C++ kMin % -1 is
    // undefined too; here it must be 0. Division truncates toward zero and the remainder takes the
    // sign of the dividend, for small and big values alike: -7 / 2 is -3 with remainder -1.
    std::vector<Case> cases = {
        {kMax + 1, "9223372036854775808"},
        {kMin - 1, "-9223372036854775809"},
        {kMax * 2, "18446744073709551614"},
        {kMin * -1, "9223372036854775808"},
        {-kMin, "9223372036854775808"},
        {kMin / -1, "9223372036854775808"},
        {kMin % -1, "0"},
        {abs(kMin), "9223372036854775808"},
        {gcd(kMin, integer_class(0)), "9223372036854775808"},
        {gcd(integer_class(-12), integer_class(18)), "6"},
        {pow(integer_class(3), 40), "12157665459056928801"},
        {pow(integer_class(-2), 63), "-9223372036854775808"},
        {big("-100000000000000000000") / 7, "-14285714285714285714"},
        {big("-100000000000000000000") % 7, "-2"},
        {integer_class(-7) / 2, "-3"},
        {integer_class(-7) % 2, "-1"},
        {(kMax + 1) - 1, "9223372036854775807"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got.to_string(), c.want);
}

TEST(IntegerClassTest, BigValuesThatFitReturnToTheFastPath) {
    // The sum leaves the 64-bit range and the subtraction brings it back to exactly kMax.
    integer_class v = (kMax + 1) - 1;
    EXPECT_TRUE(v.fits_int64());
    EXPECT_EQ(v.get_int64(), LLONG_MAX);
    // A value must hash the same however it was reached, or a lookup keyed by a computed integer
    // would miss the stored one.
    EXPECT_EQ(v.hash(), kMax.hash());
    EXPECT_EQ(compare(v, kMax), 0);
    integer_class p = pow(integer_class(2), 64) / 4;  // 2^62, computed through GMP
    EXPECT_TRUE(p.fits_int64());
    EXPECT_EQ(p.hash(), integer_class(1LL << 62).hash());
    // The digit count says nothing about the size: leading zeros make the text long, but the value
    // is only -42.
    EXPECT_EQ(big("-00000000000000000000000042").get_int64(), -42);
}

TEST(IntegerClassTest, OrderAcrossRepresentations) {
    // The list must be strictly ascending, since positions stand in for values below. It mixes
    // both forms and puts kMax right beside kMax + 1, where the form changes.
    std::vector<integer_class> ascending = {big("-100000000000000000000"), kMin, integer_class(-1),
                                            integer_class(0), kMax, kMax + 1, big("100000000000000000000")};
    for (std::size_t i = 0; i < ascending.size(); ++i) {
        for (std::size_t j = 0; j < ascending.size(); ++j) {
            // Gives -1, 0 or 1, so compare must return exactly these and not just any number of
            // the right sign. For i = 2 and j = 5 it is 0 - 1 = -1.
            int want = (i > j) - (i < j);
            EXPECT_EQ(compare(ascending[i], ascending[j]), want) << i << " vs " << j;
        }
    }
}

TEST(IntegerClassTest, FromStringAcceptsOnlyDecimalText) {
    EXPECT_EQ(big("123456789012345678901234567890").to_string(), "123456789012345678901234567890");
    EXPECT_EQ(big("-9223372036854775808").get_int64(), LLONG_MIN);
    // The accepted form is an optional minus followed by digits. A plus sign, a space, a base
    // prefix, a decimal point or a missing digit is an error and not a partial read.
    for (const char* bad : {"", "-", "12a", " 1", "+1", "1.0", "0x10", "--1"}) {
        EXPECT_THROW(integer_class::from_string(bad), ParseError) << "'" << bad << "'";
    }
}

TEST(IntegerClassTest, UnsignedAndDoubleConversions) {
    // The largest unsigned 64-bit value: too big for int64, but it must still convert, while one
    // more must not.
    integer_class u = pow(integer_class(2), 64) - 1;
    EXPECT_TRUE(u.fits_uint64());
    EXPECT_EQ(u.get_uint64(), ULLONG_MAX);
    EXPECT_FALSE((u + 1).fits_uint64());
    EXPECT_FALSE(integer_class(-1).fits_uint64());
    // A power of two is exactly representable as a double, so comparing with == is justified here.
    EXPECT_EQ(pow(integer_class(2), 70).to_double(), 1180591620717411303424.0);
    integer_class root;
    // The root is delivered through the last argument and the return value says whether it is
    // exact. After the failing call for the square root of 10 only the return value is examined.
    EXPECT_TRUE(exact_root(pow(integer_class(12345), 3), 3, root));
    EXPECT_EQ(root.to_string(), "12345");
    EXPECT_FALSE(exact_root(integer_class(10), 2, root));
}

TEST(IntegerTest, CheckedConversionsReportTheLibraryMessages) {
    EXPECT_EQ(integer(kMin)->as_int(), LLONG_MIN);
    EXPECT_EQ(integer(pow(integer_class(2), 64) - 1)->as_uint(), ULLONG_MAX);
    // Turns the outcome into text: the exception's message, or a marker if nothing was thrown, so
    // a missing throw shows up as a plain string mismatch.
    auto message = [](auto f) {
        try {
            f();
        } catch (const SymbolicException& e) {
            return std::string(e.what());
        }
        return std::string("<no error>");
    };
    EXPECT_EQ(message([] { integer(kMax + 1)->as_int(); }), "as_int: Integer larger than int");
    EXPECT_EQ(message([] { integer(-1)->as_uint(); }), "as_uint: negative Integer");
    EXPECT_EQ(message([] { integer(pow(integer_class(2), 64))->as_uint(); }), "as_uint: Integer larger than uint");
}

TEST(NumberTest, MakersNormalize) {
    // The sign moves to the numerator and the fraction is reduced: 2/-4 becomes -1/2.
    EXPECT_CORE_EQ(Q(2, -4), Q(-1, 2));
    EXPECT_TRUE(is_a<Integer>(*Q(4, 2)));
    EXPECT_CORE_EQ(Q(4, 2), I(2));
    // A nonzero numerator over zero gives zoo whatever its sign, because no direction can be
    // chosen; only 0/0 is NaN.
    EXPECT_CORE_EQ(Q(1, 0), zoo());
    EXPECT_CORE_EQ(Q(-3, 0), zoo());
    EXPECT_CORE_EQ(Q(0, 0), nan());
    EXPECT_CORE_EQ(D(std::numeric_limits<double>::infinity()), oo());
    EXPECT_CORE_EQ(D(-std::numeric_limits<double>::infinity()), moo());
    // This comparison is structural, so NaN matches NaN here, although as a value it equals
    // nothing.
    EXPECT_CORE_EQ(D(std::numeric_limits<double>::quiet_NaN()), nan());
    // -0.0 and 0.0 are one value: equal and hashed alike.
    EXPECT_CORE_EQ(D(-0.0), D(0.0));
    // The two zeros have different bit patterns, so a hash over the raw bits would split them.
    EXPECT_EQ(D(-0.0)->hash(), D(0.0)->hash());
    // Equal values built apart are equal with equal hashes.
    EXPECT_EQ(integer(kMax + 1)->hash(), integer(big("9223372036854775808"))->hash());
    EXPECT_CORE_EQ(integer(kMax + 1), integer(big("9223372036854775808")));
}

TEST(NumberTest, PredicatesOfEveryKind) {
    struct Case {
        N n;
        // The order of these flags is the column order of the rows below.
        bool zero, one, minus_one, positive, negative, exact;
    };
    // The signed infinities count as positive or negative but not as exact. Zoo and NaN answer
    // false to each question, so not negative must not be read as positive or zero.
    std::vector<Case> cases = {
        {I(0), true, false, false, false, false, true},
        {I(1), false, true, false, true, false, true},
        {I(-1), false, false, true, false, true, true},
        {Q(-1, 3), false, false, false, false, true, true},
        {D(0.0), true, false, false, false, false, false},
        {D(1.0), false, true, false, true, false, false},
        {oo(), false, false, false, true, false, false},
        {moo(), false, false, false, false, true, false},
        {zoo(), false, false, false, false, false, false},
        {nan(), false, false, false, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(str(*c.n));
        EXPECT_EQ(c.n->is_zero(), c.zero);
        EXPECT_EQ(c.n->is_one(), c.one);
        EXPECT_EQ(c.n->is_minus_one(), c.minus_one);
        EXPECT_EQ(c.n->is_positive(), c.positive);
        EXPECT_EQ(c.n->is_negative(), c.negative);
        EXPECT_EQ(c.n->is_exact(), c.exact);
    }
}

TEST(NumberTest, Arithmetic) {
    enum Op { kAdd, kMul, kDiv };
    struct Case {
        Op op;
        N a, b, want;
    };
    N max64 = integer(kMax);
    // Exact operands stay exact and shrink to the simplest kind, so 1/2 + 1/2 is the integer 1.
    // Two doubles of 1e308 overflow to an infinite double, which then becomes oo. Opposite
    // infinities, zero times an infinity and a quotient of infinities have no value and give NaN.
    // Dividing by zero gives zoo even for a negative dividend or a 0.0 divisor, and 5/oo is the
    // exact integer 0.
    std::vector<Case> cases = {
        // Exact integers and rationals.
        {kAdd, max64, max64, integer(kMax * 2)},
        {kMul, I(2), max64, integer(kMax * 2)},
        {kAdd, Q(1, 2), Q(1, 3), Q(5, 6)},
        {kAdd, Q(1, 2), Q(1, 2), I(1)},
        {kMul, Q(2, 3), Q(3, 2), I(1)},
        {kDiv, I(7), I(2), Q(7, 2)},
        {kDiv, I(-6), I(3), I(-2)},
        {kDiv, Q(1, 2), Q(-1, 4), I(-2)},
        // A double makes the result a double.
        {kAdd, Q(1, 2), D(0.25), D(0.75)},
        {kMul, I(3), D(0.5), D(1.5)},
        {kDiv, I(1), D(4.0), D(0.25)},
        {kAdd, D(1e308), D(1e308), oo()},
        // Infinities.
        {kAdd, oo(), I(5), oo()},
        {kAdd, moo(), D(2.5), moo()},
        {kAdd, oo(), oo(), oo()},
        {kAdd, oo(), moo(), nan()},
        {kAdd, zoo(), I(1), zoo()},
        {kAdd, zoo(), oo(), nan()},
        {kMul, I(0), oo(), nan()},
        {kMul, D(0.0), moo(), nan()},
        {kMul, I(-2), oo(), moo()},
        {kMul, moo(), moo(), oo()},
        {kMul, Q(-1, 2), moo(), oo()},
        {kMul, zoo(), I(-3), zoo()},
        {kDiv, I(1), I(0), zoo()},
        {kDiv, I(-1), D(0.0), zoo()},
        {kDiv, I(0), I(0), nan()},
        {kDiv, I(5), oo(), I(0)},
        {kDiv, oo(), I(-2), moo()},
        {kDiv, oo(), oo(), nan()},
        // NaN absorbs everything.
        {kAdd, nan(), I(1), nan()},
        {kMul, nan(), I(0), nan()},
        {kDiv, I(0), nan(), nan()},
    };
    // Indexed by Op, so the order must follow the enumerators.
    const char* names[] = {"+", "*", "/"};
    for (const auto& c : cases) {
        N got = c.op == kAdd ? add_num(*c.a, *c.b) : c.op == kMul ? mul_num(*c.a, *c.b) : div_num(*c.a, *c.b);
        EXPECT_CORE_EQ(got, c.want) << " for " << str(*c.a) << " " << names[c.op] << " " << str(*c.b);
        // Addition and multiplication must not depend on which side holds the special kind, so
        // these rows also run swapped; division has no such symmetry.
        if (c.op != kDiv) {
            N swapped = c.op == kAdd ? add_num(*c.b, *c.a) : mul_num(*c.b, *c.a);
            EXPECT_CORE_EQ(swapped, c.want) << " swapped";
        }
    }
    // The result is 2^63, one past the 64-bit range, so negation has to widen the value first.
    EXPECT_CORE_EQ(neg_num(*integer(kMin)), integer(kMax + 1));
    EXPECT_CORE_EQ(neg_num(*Q(1, 3)), Q(-1, 3));
    EXPECT_CORE_EQ(neg_num(*oo()), moo());
    // Zoo has no sign to flip, so negation returns it unchanged.
    EXPECT_CORE_EQ(neg_num(*zoo()), zoo());
    EXPECT_CORE_EQ(neg_num(*nan()), nan());
}

TEST(NumberTest, CompareByValueAndUnorderedNeverThrows) {
    struct Case {
        N a, b;
        int want;
    };
    // A double has 53 significant bits. Converting 2^60 + 1 to double would round it to 2^60 and
    // report a tie, and 1/3 would seem equal to its nearest double, which lies slightly below it.
    // Both rows therefore expect 1. Zoo and NaN have no order, not even against themselves.
    std::vector<Case> cases = {
        {I(1), I(2), -1},
        {Q(1, 3), Q(1, 2), -1},
        {Q(4, 2), I(2), 0},
        {I(2), D(2.0), 0},
        {Q(1, 2), D(0.5), 0},
        // Exact against the nearest double: decided exactly, not after rounding.
        {Q(1, 3), D(1.0 / 3.0), 1},
        {integer(pow(integer_class(2), 60) + 1), D(1152921504606846976.0), 1},
        {D(-1.5), Q(-3, 2), 0},
        {oo(), integer(pow(integer_class(10), 100)), 1},
        {moo(), D(-1e308), -1},
        {oo(), oo(), 0},
        {moo(), oo(), -1},
        {zoo(), I(1), kUnordered},
        {zoo(), zoo(), kUnordered},
        {nan(), I(0), kUnordered},
        {nan(), nan(), kUnordered},
        {D(1.0), nan(), kUnordered},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(compare_num(*c.a, *c.b), c.want) << str(*c.a) << " vs " << str(*c.b);
        // Swapping the operands flips the sign of an ordinary result, but kUnordered is a marker
        // and not a sign, so it must come back as itself.
        int back = c.want == kUnordered ? kUnordered : -c.want;
        EXPECT_EQ(compare_num(*c.b, *c.a), back) << str(*c.b) << " vs " << str(*c.a);
    }
}

TEST(NumberTest, StructuralOrderRanksKindsBeforeValues) {
    // Value comparison is compare_num; the structural order puts every Integer before
    // every Rational, whatever the values.
    EXPECT_LT(I(100)->compare(*Q(1, 2)), 0);
    // Values run the other way here, 33.3 against 0.5, so only the kind can explain the result;
    // the next line does the same with 1e300, though oo is also larger by value.
    EXPECT_LT(Q(100, 3)->compare(*D(0.5)), 0);
    EXPECT_LT(D(1e300)->compare(*oo()), 0);
    EXPECT_LT(oo()->compare(*nan()), 0);
    // Within one kind the value decides.
    EXPECT_LT(I(-5)->compare(*I(3)), 0);
    EXPECT_LT(Q(-5, 2)->compare(*Q(1, 3)), 0);
    EXPECT_EQ(zero()->compare(*I(0)), 0);
    // compare_num calls these two a tie, but as nodes they differ in kind and must not replace
    // each other.
    EXPECT_FALSE(eq(*I(2), *D(2.0)));
    // A symbol whose name reads like a number is still a symbol.
    EXPECT_FALSE(eq(*I(1), *symbol("1")));
}

} // namespace
