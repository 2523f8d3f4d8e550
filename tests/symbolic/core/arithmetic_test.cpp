/*
 * Tests the arithmetic of the symbolic core: sums, products and powers must come out in one
 * canonical form whatever way they were built. A thin wrapper with overloaded operators builds the
 * expressions, and most tests are tables pairing a computed expression with the expected one,
 * itself built through the same makers. Others look at the node kind, the argument order, hashes
 * and the total order, which the canonical form relies on. The last ones cover expansion,
 * splitting into numerator and denominator, and rebuilding nodes that were assembled by hand.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <numeric>
#include <string>
#include <vector>

#include "symbolic/core/expect_core_eq.h"
#include "symbolic/core/symcore.h"

using namespace symcore;

namespace {

using B = RCP<const Basic>;

// Terse operators so the tables read like the expressions they build.
struct E {
    B p;
    E(B b) : p(std::move(b)) {}  // NOLINT
    // Lets integer literals stand in the tables, as in 2 * x. A double literal would also convert
    // here and lose its fraction, 0.5 becoming 0, so real numbers have to go through D.
    E(long long v) : p(integer(v)) {}  // NOLINT
    operator B() const { return p; }  // NOLINT
};
// At least one operand has to be an E already, since C++ computes on two plain literals itself.
// That is why the tables write E(1) / 0 and E(2) ^ 10: a bare 2 ^ 10 is an exclusive or and gives
// 8.
E operator+(E a, E b) { return add(a.p, b.p); }
E operator-(E a, E b) { return sub(a.p, b.p); }
E operator-(E a) { return neg(a.p); }
E operator*(E a, E b) { return mul(a.p, b.p); }
E operator/(E a, E b) { return div(a.p, b.p); }
// C++ binds ^ more loosely than + and *, so powers need parentheses inside larger terms: x ^ 2 * y
// would be read as x ^ (2 * y).
E operator^(E a, E b) { return pow(a.p, b.p); }
// C++ applies at most one user-defined conversion implicitly. Converting the maker's result to B
// by hand leaves only the step from B to E, whatever pointer type the maker returns.
E Q(long long p, long long q) { return B(rational(p, q)); }
E D(double v) { return B(real_double(v)); }
E S(const char* name) { return B(symbol(name)); }
E F(const char* name, vec_basic args) { return B(function_symbol(name, std::move(args))); }

// Shared by the tests below. Loop variables and locals called c hide the symbol c in their scope,
// so a table that uses it has to be built outside such a loop.
const E x = S("x"), y = S("y"), z = S("z"), a = S("a"), b = S("b"), c = S("c");
const E i = S("i"), n = S("n"), N = S("N");
const E oo = B(infinity()), moo = B(negative_infinity()), zoo = B(complex_infinity()), nan = B(not_a_number());

struct Case {
    const char* what;
    E got, want;
};

// The whole table is built before the first comparison, so an exception while building one row
// prevents the checks of the others.
void check_all(const std::vector<Case>& cases) {
    for (const auto& c : cases) EXPECT_CORE_EQ(c.got.p, c.want.p) << " (" << c.what << ")";
}

TEST(ArithmeticTest, CanonicalSumsAndProducts) {
    // Doubling 2^63 - 1 gives 2^64 - 2, which no longer fits a long long. The expected values are
    // therefore computed in integer_class, and the rows show that sums and products grow past 64
    // bits instead of wrapping.
    E max64 = B(integer(LLONG_MAX));
    check_all({
        {"n + 10 - n", n + 10 - n, 10},
        {"n + n", n + n, 2 * n},
        {"x - x", x - x, 0},
        {"2x + 3x", 2 * x + 3 * x, 5 * x},
        {"x/2 + x/2", Q(1, 2) * x + x * Q(1, 2), x},
        {"1 + x - 1", 1 + x - 1, x},
        {"x*y - y*x", x * y - y * x, 0},
        {"(a + b) - b", (a + b) - b, a},
        {"a sum never holds a sum", x + 2 * (a + b), B(add({x, 2 * a, 2 * b}))},
        {"2*(a + b) - 2*a", 2 * (a + b) - 2 * a, 2 * b},
        {"x - (x + y)", x - (x + y), -y},
        {"--x", -(-x), x},
        {"doubles contaminate", x * D(2.0) + x, D(3.0) * x},
        {"i*i", i * i, i ^ 2},
        {"0*x", 0 * x, 0},
        {"1*x", 1 * x, x},
        {"x*y*x", B(mul({x, y, x})), (x ^ 2) * y},
        {"x**2*x**3", (x ^ 2) * (x ^ 3), x ^ 5},
        {"x*(1/x)", x * (1 / x), 1},
        {"x/y*y", x / y * y, x},
        {"x**n*x", (x ^ n) * x, x ^ (n + 1)},
        {"2*(2^63-1)", 2 * max64, B(integer(integer_class(LLONG_MAX) * 2))},
        {"(2^63-1) + (2^63-1)", max64 + max64, B(integer(integer_class(LLONG_MAX) * 2))},
        {"2**(1/2)*2**(1/2)", (E(2) ^ Q(1, 2)) * (E(2) ^ Q(1, 2)), 2},
        {"x + oo - oo", x + oo + moo, nan},
        {"0*oo", 0 * oo, nan},
        {"nan*x", nan * x, nan},
        {"x + nan", x + nan, nan},
        {"x/0", E(1) / 0, zoo},
        {"0/0", E(0) / 0, nan},
    });
}

// Powers fold when the result is exact: (8/27)**(2/3) is (2/3)**2 = 4/9, and 4.0**0.5 is 2.0. The
// exponent 2^63 lies beyond a long long but is even, so (-1) to that power is 1. Infinite bases
// and exponents follow limits, with 1**oo left undefined as nan.
TEST(ArithmeticTest, Powers) {
    check_all({
        {"x**0", x ^ 0, 1},
        {"x**1", x ^ 1, x},
        {"1**x", 1 ^ x, 1},
        {"2**10", E(2) ^ 10, 1024},
        {"2**-2", E(2) ^ -2, Q(1, 4)},
        {"(2/3)**-2", Q(2, 3) ^ -2, Q(9, 4)},
        {"(-1)**3", E(-1) ^ 3, -1},
        {"(-1)**(2^63)", E(-1) ^ B(integer(integer_class(LLONG_MAX) + 1)), 1},
        {"0**-1", E(0) ^ -1, zoo},
        {"0**2", E(0) ^ 2, 0},
        {"4**(1/2)", E(4) ^ Q(1, 2), 2},
        {"(8/27)**(2/3)", Q(8, 27) ^ Q(2, 3), Q(4, 9)},
        {"4.0**0.5", D(4.0) ^ D(0.5), D(2.0)},
        {"4.0**-1", D(4.0) ^ -1, D(0.25)},
        {"(-0.5)**-1", D(-0.5) ^ -1, D(-2.0)},
        {"(x**2)**3", (x ^ 2) ^ 3, x ^ 6},
        {"(x**(1/2))**2", (x ^ Q(1, 2)) ^ 2, x},
        {"(x*y)**2", (x * y) ^ 2, (x ^ 2) * (y ^ 2)},
        {"(2*x)**2", (2 * x) ^ 2, 4 * (x ^ 2)},
        {"(x*y)**-1", (x * y) ^ -1, (1 / x) * (1 / y)},
        {"1/(x*y)", 1 / (x * y), (x ^ -1) * (y ^ -1)},
        {"oo**2", oo ^ 2, oo},
        {"(-oo)**3", moo ^ 3, moo},
        {"(-oo)**2", moo ^ 2, oo},
        {"oo**-1", oo ^ -1, 0},
        {"2**oo", E(2) ^ oo, oo},
        {"(1/2)**oo", Q(1, 2) ^ oo, 0},
        {"1**oo", E(1) ^ oo, nan},
        {"x**nan", x ^ nan, nan},
    });
    // Irrational results, huge results and inexact reciprocals of doubles (x / 3.0 must stay
    // C's quotient) stay unevaluated powers.
    for (E kept : {E(2) ^ Q(1, 2), E(-4) ^ Q(1, 2), E(2) ^ B(integer(99999999999LL)), x ^ y, E(2) ^ n,
                   D(3.0) ^ -1, D(0.1) ^ -1, D(5e-324) ^ -1}) {
        // The reciprocals of 3.0 and 0.1 would be rounded, and 5e-324 is 2^-1074, whose reciprocal
        // exceeds the largest double. Folding them would round once here and again in the later
        // product, so x / 3.0 could differ in its last bit.
        ASSERT_TRUE(is_a<Pow>(*kept.p));
        EXPECT_EQ(kept.p->get_args().size(), 2u);
    }
    // 3*2**(1/2) keeps the number factor apart from the coefficient.
    E r = 3 * (E(2) ^ Q(1, 2));
    // The cast below is valid only on a Mul, so the kind is asserted first.
    ASSERT_TRUE(is_a<Mul>(*r.p));
    EXPECT_CORE_EQ(down_cast<Mul>(*r.p).get_coef(), integer(3));
}

// A condition may multiply a number, as in a count that applies only where the condition holds. It
// stays a separate factor and comes after the coefficient 2 and the symbol N.
TEST(ArithmeticTest, BooleansStayAsProductFactors) {
    B cond = logical_and({Lt(i, N), Le(integer(0), i)});
    E flops = 2 * N * B(cond);
    ASSERT_TRUE(is_a<Mul>(*flops.p));
    vec_basic args = flops.p->get_args();
    ASSERT_EQ(args.size(), 3u);
    EXPECT_CORE_EQ(args[0], integer(2));
    EXPECT_CORE_EQ(args[1], N.p);
    EXPECT_CORE_EQ(args[2], cond);

    // true is not folded to the number 1: the product keeps two arguments and differs from x.
    E with_true = x * B(boolean_true());
    ASSERT_TRUE(is_a<Mul>(*with_true.p));
    EXPECT_EQ(with_true.p->get_args().size(), 2u);
    EXPECT_FALSE(eq(*with_true.p, *x.p));
    // A truth value times itself is itself, never a square.
    EXPECT_CORE_EQ(flops * B(cond), flops.p);
    EXPECT_CORE_EQ(mul(boolean_true(), boolean_true()), boolean_true());
}

// The numeric part comes first, then the remaining terms or factors in the order of the core, not
// as written: 1 + i + N lists 1, N, i. A sum without a constant or a product without a coefficient
// lists none, while -n shows its coefficient -1. A power lists base, then exponent.
TEST(ArithmeticTest, ArgumentsComeInCanonicalOrder) {
    struct ArgsCase {
        const char* what;
        E e;
        vec_basic want;
    };
    std::vector<ArgsCase> cases = {
        {"i + 1", i + 1, {one(), i}},
        {"1 + i + N", 1 + i + N, {one(), N, i}},
        {"3*x + 2", 3 * x + 2, {integer(2), 3 * x}},
        {"x + y", y + x, {x, y}},
        {"2*i", i * 2, {integer(2), i}},
        {"-n", -n, {minus_one(), n}},
        {"x*y**2", (y ^ 2) * x, {x, y ^ 2}},
        {"x**2", x ^ 2, {x, integer(2)}},
        // Only an exact 1 is left out: a coefficient 1.0 stays.
        {"1.0*a + b", D(2.0) * a - a + b, {D(1.0) * a, b}},
        {"1.0*x*y", D(1.0) * x * y, {D(1.0), x, y}},
    };
    for (const auto& c : cases) {
        vec_basic got = c.e.p->get_args();
        ASSERT_EQ(got.size(), c.want.size()) << c.what;
        for (std::size_t k = 0; k < got.size(); ++k) EXPECT_CORE_EQ(got[k], c.want[k]) << " (" << c.what << ")";
    }
}

// Adds and multiplies six terms in each of their 6! = 720 orders and compares every result with
// the first. The orders merge like factors at different steps, yet the product has to end as 6 *
// x^2 * y^2 * z^2 * f(x), and the sum with the constant 3.
TEST(ArithmeticTest, ResultIndependentOfConstructionOrder) {
    std::vector<E> terms = {x, 2 * y, x * y, z ^ 2, F("f", {x}), 3};
    std::vector<int> perm(terms.size());
    // next_permutation returns false once it wraps round to the sorted order, so the indices must
    // start sorted for the loop to reach all orders.
    std::iota(perm.begin(), perm.end(), 0);
    B first_sum, first_product;
    do {
        E s = 0, p = 1;
        for (int k : perm) {
            s = s + terms[k];
            p = p * terms[k];
        }
        // The pointers start out null, so the first round only stores the reference. The continue
        // jumps to the loop condition, which still advances the permutation.
        if (!first_sum) {
            first_sum = s.p;
            first_product = p.p;
            continue;
        }
        ASSERT_TRUE(eq(*s.p, *first_sum));
        ASSERT_EQ(s.p->hash(), first_sum->hash());
        ASSERT_TRUE(eq(*p.p, *first_product));
        ASSERT_EQ(p.p->hash(), first_product->hash());
        // Goes beyond equality and hash: the sum must also hand out its arguments in the same
        // sequence.
        vec_basic got = s.p->get_args(), want = first_sum->get_args();
        ASSERT_EQ(got.size(), want.size());
        for (std::size_t k = 0; k < got.size(); ++k) ASSERT_TRUE(eq(*got[k], *want[k]));
    } while (std::next_permutation(perm.begin(), perm.end()));
}

TEST(ArithmeticTest, TotalOrderIsConsistentAndFromContentOnly) {
    // Separately allocated objects of one content hash and order alike.
    EXPECT_EQ(symbol("x")->hash(), symbol("x")->hash());
    EXPECT_EQ((x + y * 2).p->hash(), (S("x") + S("y") * 2).p->hash());

    // No two entries have equal content, not even x and X, which the strict comparisons after
    // sorting depend on.
    std::vector<B> pool = {x, y, S("X"), E(0), E(1), E(-1), Q(1, 2), D(0.5), oo, moo, zoo, nan, x + 1, x + 2, 2 * x + 1,
                           x * y, 2 * x * y, x ^ 2, x ^ 3, y ^ 2, F("f", {x}), F("f", {y}), F("g", {}),
                           B(max({x, y})), B(Lt(x, y)), B(boolean_true())};
    for (const auto& p : pool) {
        for (const auto& q : pool) {
            // The two directions have to be exact negatives, and 0 must mean equality. Pairing
            // each entry with itself covers the case where both hold.
            int c = p->compare(*q), d = q->compare(*p);
            EXPECT_EQ(c, -d) << str(*p) << " vs " << str(*q);
            EXPECT_EQ(c == 0, eq(*p, *q)) << str(*p) << " vs " << str(*q);
        }
    }
    // Sorting by the order is the same whatever the starting permutation.
    auto less = [](const B& p, const B& q) { return p->compare(*q) < 0; };
    std::vector<B> sorted = pool;
    std::sort(sorted.begin(), sorted.end(), less);
    std::vector<B> shuffled(pool.rbegin(), pool.rend());
    std::sort(shuffled.begin(), shuffled.end(), less);
    for (std::size_t k = 0; k < sorted.size(); ++k) EXPECT_TRUE(eq(*sorted[k], *shuffled[k]));
    // Comparing with the next entry and the one after it also tests that the order carries over a
    // step. Writing k + 2 < size() avoids subtracting from an unsigned size.
    for (std::size_t k = 0; k + 2 < sorted.size(); ++k) {
        EXPECT_LT(sorted[k]->compare(*sorted[k + 1]), 0);
        EXPECT_LT(sorted[k]->compare(*sorted[k + 2]), 0);
    }
    // Symbols by name; different kinds by kind.
    EXPECT_LT(S("a").p->compare(*S("b").p), 0);
    EXPECT_LT(x.p->compare(*(x * y).p), 0);
}

// Expansion reaches into exponents, function arguments, max, relations and connectives, not just
// the outermost product. A negative power cannot be multiplied out into a sum, so (a + b)**-2
// becomes the reciprocal of the expanded square.
TEST(ArithmeticTest, ExpandDistributesEverywhere) {
    check_all({
        {"2*(a + b)", B(expand(2 * (a + b))), 2 * a + 2 * b},
        {"(a + b)**2", B(expand((a + b) ^ 2)), (a ^ 2) + 2 * a * b + (b ^ 2)},
        {"(a + b)*(a - b)", B(expand((a + b) * (a - b))), (a ^ 2) - (b ^ 2)},
        {"(x + 1)**2 - x**2", B(expand(((x + 1) ^ 2) - (x ^ 2))), 2 * x + 1},
        {"x*(a + 2*(b + 1))", B(expand(x * (a + 2 * (b + 1)))), a * x + 2 * b * x + 2 * x},
        {"nested power", B(expand(((a + 1) ^ 2) * (b + 1))),
         (a ^ 2) * b + (a ^ 2) + 2 * a * b + 2 * a + b + 1},
        {"(2*(a + b))**2", B(expand((2 * (a + b)) ^ 2)), 4 * (a ^ 2) + 8 * a * b + 4 * (b ^ 2)},
        {"negative power", B(expand((a + b) ^ -2)), ((a ^ 2) + 2 * a * b + (b ^ 2)) ^ -1},
        {"exponent", B(expand(x ^ (2 * (a + b)))), x ^ (2 * a + 2 * b)},
        {"function argument", B(expand(F("f", {2 * (a + b), x}))), F("f", {2 * a + 2 * b, x})},
        {"max", B(expand(B(max({2 * (a + b), x})))), B(max({2 * a + 2 * b, x}))},
        {"relation", B(expand(B(Lt(2 * (a + b), x)))), B(Lt(2 * a + 2 * b, x))},
        {"connective", B(expand(B(logical_and({Lt(2 * (a + b), x), Eq(y, (y + 1) * 2)})))),
         B(logical_and({Lt(2 * a + 2 * b, x), Eq(y, 2 * y + 2)}))},
        {"already expanded", B(expand(x * y + 1)), x * y + 1},
    });
    // The 27 products of the cube collect into the 10 distinct monomials of degree 3 in three
    // symbols, such as a*b*c with coefficient 6.
    EXPECT_EQ(expand((a + b + c) ^ 3)->get_args().size(), 10u);
}

// A rational coefficient is split too, so (2/3)*x gives 2*x over 3. A sum is brought to a common
// denominator: x + 1/y gives x*y + 1 over y. An expression without a denominator reports 1.
TEST(ArithmeticTest, NumeratorAndDenominator) {
    struct NDCase {
        const char* what;
        E e, numer, denom;
    };
    std::vector<NDCase> cases = {
        {"x/y", x / y, x, y},
        {"2x/3", Q(2, 3) * x, 2 * x, 3},
        {"x**-2", x ^ -2, 1, x ^ 2},
        {"x + 1/y", x + 1 / y, x * y + 1, y},
        {"x", x, x, 1},
    };
    for (const auto& c : cases) {
        // Both start null and are filled by the call through its reference parameters.
        B nu, de;
        as_numer_denom(c.e.p, nu, de);
        EXPECT_CORE_EQ(nu, c.numer.p) << " (" << c.what << ")";
        EXPECT_CORE_EQ(de, c.denom.p) << " (" << c.what << ")";
    }
}

TEST(ArithmeticTest, SimplifyRebuildsThroughTheMakers) {
    // Nodes assembled by hand, bypassing the makers, come back canonical.
    B raw_sum = make_rcp<const Add>(zero(), Add::term_list{{x.p, one()}, {x.p, one()}});
    B raw_max = make_rcp<const Max>(vec_basic{integer(1), integer(2)});
    B raw_lt = make_rcp<const StrictLessThan>(integer(1), integer(2));
    // Neither the outer power nor the sum inside it is canonical, so simplify has to rebuild the
    // inner node as well to arrive at 2*x.
    B raw_nested = make_rcp<const Pow>(raw_sum, integer(1));
    check_all({
        {"x + x", B(simplify(raw_sum)), 2 * x},
        {"max(1, 2)", B(simplify(raw_max)), 2},
        {"1 < 2", B(simplify(raw_lt)), B(boolean_true())},
        {"(x + x)**1", B(simplify(raw_nested)), 2 * x},
        {"canonical input", B(simplify(x * y + 1)), x * y + 1},
    });
}

} // namespace
