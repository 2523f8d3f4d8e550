#include "symbolic/polynomials.h"

#include <gtest/gtest.h>

#include "symbolic/expression_matchers.h"

namespace velk {
namespace symbolic {
namespace {

Expression P(const std::string& text) { return parse(text); }

SymbolVec syms(std::initializer_list<const char*> names) {
    SymbolSet ordered;
    for (const char* n : names) ordered.insert(symbol(n));
    return SymbolVec(ordered.begin(), ordered.end());
}

TEST(PolynomialTest, Conversion) {
    const Polynomial p = polynomial(P("2*i + 3"), syms({"i"}));
    ASSERT_FALSE(p.is_null());
    ASSERT_EQ(p->get_dict().size(), 2u);
    EXPECT_SYM_EQ(p->get_dict().at({1}), integer(2));
    EXPECT_SYM_EQ(p->get_dict().at({0}), integer(3));

    const Polynomial q = polynomial(P("N*i + 1"), syms({"i"}));
    ASSERT_FALSE(q.is_null());
    EXPECT_SYM_EQ(q->get_dict().at({1}), symbol("N"));
    EXPECT_SYM_EQ(q->get_dict().at({0}), integer(1));

    // Not expanded first, but multiplied out during conversion.
    EXPECT_SYM_EQ(polynomial(P("(i + 1)**2"), syms({"i"}))->get_dict().at({1}), integer(2));

    // A generator inside a non-polynomial part is refused, not folded into a coefficient.
    for (const char* text : {"i + idiv(i, 2)", "max(i, 0)", "i**(-1)", "i**n", "f(i)*j"}) {
        EXPECT_TRUE(polynomial(P(text), syms({"i", "j"})).is_null()) << text;
    }
    // Other symbols may sit anywhere in the coefficients.
    EXPECT_FALSE(polynomial(P("idiv(n, 2)*i"), syms({"i"})).is_null());
}

TEST(PolynomialTest, LeadingTerm) {
    const auto lead = get_leading_term(polynomial(P("i**2 + 3*i + 1"), syms({"i"})));
    EXPECT_EQ(lead.first, (Exponents{2}));
    EXPECT_SYM_EQ(lead.second, integer(1));

    const auto zero_lead = get_leading_term(polynomial(zero(), syms({"i"})));
    EXPECT_TRUE(zero_lead.first.empty());
    EXPECT_SYM_EQ(zero_lead.second, integer(0));

    const SymbolVec xy = syms({"x", "y"});
    ASSERT_EQ(xy[0]->get_name(), "x");
    EXPECT_EQ(get_leading_term(polynomial(P("y**5 + x*y**3"), xy)).first, (Exponents{1, 3}));
    EXPECT_EQ(get_leading_term(polynomial(P("x*y**3 + 7*x**2*y"), xy)).first, (Exponents{2, 1}));
    EXPECT_SYM_EQ(get_leading_term(polynomial(P("x*y**3 + 7*x**2*y"), xy)).second, integer(7));
}

TEST(PolynomialTest, AffineCoefficients) {
    const Symbol c = constant_symbol();
    EXPECT_EQ(c->get_name(), "__tovan_constant__");
    const struct {
        const char* e;
        std::vector<const char*> symbols;
        std::vector<std::pair<const char*, const char*>> expected;  // empty: not affine
    } cases[] = {
        {"2*i + 3", {"i"}, {{"i", "2"}, {"__tovan_constant__", "3"}}},
        {"5", {"i", "j"}, {{"i", "0"}, {"j", "0"}, {"__tovan_constant__", "5"}}},
        {"0", {"i"}, {{"i", "0"}, {"__tovan_constant__", "0"}}},
        {"N*i + M*j + i - K", {"i", "j"}, {{"i", "N + 1"}, {"j", "M"}, {"__tovan_constant__", "-K"}}},
        {"i*j + 1", {"i", "j"}, {}},
        {"i**2", {"i"}, {}},
    };
    for (const auto& t : cases) {
        SymbolVec list;
        for (const char* s : t.symbols) list.push_back(symbol(s));
        const AffineCoefficients map = affine_coefficients(polynomial(P(t.e), list), list);
        EXPECT_EQ(map.size(), t.expected.size()) << t.e;
        for (const auto& [name, value] : t.expected) {
            ASSERT_TRUE(map.count(symbol(name))) << t.e << ": " << name;
            EXPECT_SYM_EQ(map.at(symbol(name)), P(value)) << t.e << ": " << name;
        }
    }
}

TEST(PolynomialTest, Division) {
    const struct {
        const char* a;
        const char* b;
        const char* quotient;
        const char* remainder;
    } cases[] = {
        {"2*i + 3", "2", "i + 1", "1"},
        {"-2*i - 7", "2", "-i - 3", "-1"},
        // After one step 2*i has the integer quotient 0 by 4 and moves to the remainder.
        {"6*i", "4", "i", "2*i"},
        {"0", "b", "0", "0"},
        {"7", "2", "3", "1"},
        {"i**2 + 2*i + 1", "i + 1", "i + 1", "0"},
        {"x*N + y*N + 3", "N", "x + y", "3"},
        // A dividend that is no polynomial comes back whole as the remainder.
        {"i + idiv(i, 2)", "2", "0", "i + idiv(i, 2)"},
        // A divisor that is no polynomial: the exactly divided parts of the quotient.
        {"2*max(n, 1) + 1", "max(n, 1)", "2", "1"},
        // Dividing by 0 is defined: nothing is divided.
        {"x + 1", "0", "0", "x + 1"},
    };
    for (const auto& c : cases) {
        const auto [q, r] = polynomial_div(P(c.a), P(c.b));
        EXPECT_SYM_EQ(symbolic::expand(q), P(c.quotient)) << c.a << " / " << c.b;
        EXPECT_SYM_EQ(r, P(c.remainder)) << c.a << " / " << c.b;
        // Nothing is lost: a = q*b + r.
        EXPECT_SYM_EQ(symbolic::expand(symbolic::add(symbolic::mul(q, P(c.b)), r)), symbolic::expand(P(c.a)))
            << c.a << " / " << c.b;
    }
}

TEST(PolynomialTest, DivisionKeepsUndividableCoefficientsInTheRemainder) {
    // Integer division of 1/2 by 2 or of 2*sizeof() by sizeof() stays an "idiv" that never
    // cancels the leading term; such terms go to the remainder at once.
    const struct {
        const char* a;
        const char* b;
        const char* quotient;
        const char* remainder;
    } cases[] = {
        {"i/2 + 4", "2", "2", "i/2"},
        {"2*sizeof()*i + 6", "sizeof()", "0", "2*sizeof()*i + 6"},
        {"4*i + 0.5*j", "2", "2*i", "0.5*j"},
    };
    for (const auto& c : cases) {
        const auto [q, r] = polynomial_div(P(c.a), P(c.b));
        EXPECT_SYM_EQ(q, P(c.quotient)) << c.a;
        EXPECT_SYM_EQ(r, P(c.remainder)) << c.a;
    }
}

TEST(PolynomialTest, AffineInverse) {
    const Symbol s = symbol("s");
    const SymbolVec list{s};
    auto inverse_of = [&](const char* text) {
        return affine_inverse(affine_coefficients(polynomial(P(text), list), list), s);
    };
    EXPECT_SYM_EQ(inverse_of("2*s + 4"), P("idiv(s - 4, 2)"));
    EXPECT_SYM_EQ(inverse_of("s + 3"), P("s - 3"));
    EXPECT_TRUE(inverse_of("7").is_null());
    EXPECT_TRUE(affine_inverse(AffineCoefficients{}, s).is_null());
}

} // namespace
} // namespace symbolic
} // namespace velk
