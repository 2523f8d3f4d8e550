#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "symbolic/core/expect_core_eq.h"
#include "symbolic/core/symcore.h"

using namespace symcore;

namespace {

RCP<const Basic> P(const std::string& text) { return parse(text); }

set_basic gens_of(std::initializer_list<const char*> names) {
    set_basic g;
    for (const char* n : names) g.insert(symbol(n));
    return g;
}

struct PolyCase {
    std::string expr;
    std::vector<std::pair<MExprPoly::exponents, std::string>> terms;
};

TEST(MExprPolyTest, ConversionOverOneGenerator) {
    const std::vector<PolyCase> cases = {
        {"2*i + 3", {{{1}, "2"}, {{0}, "3"}}},
        {"N*i + 1", {{{1}, "N"}, {{0}, "1"}}},
        {"(i + 1)**2", {{{2}, "1"}, {{1}, "2"}, {{0}, "1"}}},
        // Coefficients free of the generator are kept as they are, not expanded.
        {"(N + 1)*i", {{{1}, "N + 1"}}},
        {"(N + 1)*i + i", {{{1}, "N + 2"}}},
        {"idiv(n, 2)*i - max(n, 0)", {{{1}, "idiv(n, 2)"}, {{0}, "-max(n, 0)"}}},
        {"2**N*i**3/M", {{{3}, "2**N/M"}}},
        {"i*(i - 1) - i**2 + i", {}},
        {"0", {}},
        {"5", {{{0}, "5"}}},
        {"N", {{{0}, "N"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expr);
        auto p = from_basic(P(c.expr), gens_of({"i"}));
        ASSERT_EQ(p->get_gens().size(), 1u);
        EXPECT_EQ(p->get_dict().size(), c.terms.size());
        for (const auto& [exps, coef] : c.terms) {
            auto it = p->get_dict().find(exps);
            ASSERT_NE(it, p->get_dict().end()) << "missing exponent " << exps[0];
            EXPECT_CORE_EQ(it->second, P(coef));
        }
    }
}

TEST(MExprPolyTest, SeveralGeneratorsAndRoundTrip) {
    const set_basic gens = gens_of({"j", "i", "k"});
    auto p = from_basic(P("2*(i + j)*(i - j) + k*N"), gens);
    // Exponent positions follow the generator set's order.
    const auto& g = p->get_gens();
    ASSERT_EQ(g.size(), 3u);
    std::size_t k = 0;
    for (const auto& s : gens) EXPECT_CORE_EQ(g[k++], s);
    auto pos = [&](const char* name) {
        for (std::size_t n = 0; n < g.size(); ++n)
            if (g[n]->get_name() == name) return n;
        return g.size();
    };
    MExprPoly::exponents ii(3, 0), jj(3, 0), kk(3, 0);
    ii[pos("i")] = 2;
    jj[pos("j")] = 2;
    kk[pos("k")] = 1;
    ASSERT_EQ(p->get_dict().size(), 3u);
    EXPECT_CORE_EQ(p->get_dict().at(ii), integer(2));
    EXPECT_CORE_EQ(p->get_dict().at(jj), integer(-2));
    EXPECT_CORE_EQ(p->get_dict().at(kk), symbol("N"));

    for (const char* text : {"2*(i + j)*(i - j) + k*N", "(i + 2*j + N)**3", "i*j*k - 7", "0", "(i + 1)*(N + 1)"}) {
        SCOPED_TRACE(text);
        EXPECT_CORE_EQ(expand(from_basic(P(text), gens)->as_basic()), expand(P(text)));
    }
}

TEST(MExprPolyTest, RefusesGeneratorsInNonPolynomialParts) {
    const set_basic gens = gens_of({"i", "j"});
    for (const char* text : {"i + idiv(i, 2)", "max(i, 0)", "ceiling(i/2) + 1", "i**(-1)",
                             "N/i", "i**n", "2**i", "i**(1/2)", "f(i)*j", "(i + j)**(-2)",
                             "i**3000000000", "(i < j)*2"}) {
        SCOPED_TRACE(text);
        RCP<const Basic> e;
        try {
            e = P(text);
        } catch (const ParseError&) {
            continue;  // not expressible in text
        }
        EXPECT_THROW(from_basic(e, gens), NotAPolynomialError);
    }
    // Opaque parts without a generator are fine.
    EXPECT_NO_THROW(from_basic(P("max(n, 0)*i + f(n)*j**2 + (n < m)*j"), gens));
}

} // namespace
