#include "symbolic/polynomials.h"

#include "symbolic/special_functions.h"

namespace velk {
namespace symbolic {

namespace {

// Bounds the running dividend's rebuilds: a leading coefficient that integer division cannot
// cancel (a fraction, a "sizeof" term) would otherwise come back forever.
constexpr int kMaxDivisionSteps = 100;

// g1**v[0] * g2**v[1] * ... from a starting factor; gens and v have equal length.
Expression monomial(Expression factor, const SymbolVec& gens, const Exponents& v) {
    for (std::size_t k = 0; k < v.size(); ++k) {
        if (v[k] >= 1) factor = symbolic::mul(factor, symbolic::pow(gens[k], symbolic::integer(v[k])));
    }
    return factor;
}

// A coefficient quotient that stayed "idiv" never cancels the leading term: the same monomial
// would come back at every step with a coefficient twice as large as a tree, so the steps
// grow exponentially. Such a term belongs to the remainder.
bool is_unevaluated_division(const Expression& c) {
    return symcore::is_a<symcore::FunctionSymbol>(*c) &&
           symcore::down_cast<symcore::FunctionSymbol>(*c).get_name() == "idiv";
}

} // namespace

Symbol constant_symbol() { return symbolic::symbol("__tovan_constant__"); }

Polynomial polynomial(const Expression& e, const SymbolVec& symbols) {
    symcore::set_basic gens(symbols.begin(), symbols.end());
    try {
        return symcore::from_basic(e, gens);
    } catch (const symcore::SymbolicException&) {
        return Polynomial();
    }
}

Term get_leading_term(const Polynomial& p) {
    const auto& dict = p->get_dict();
    if (dict.empty()) return {Exponents{}, symbolic::zero()};
    // The dictionary is ordered lexicographically by exponent vector.
    const auto& last = *dict.rbegin();
    return {last.first, last.second};
}

AffineCoefficients affine_coefficients(const Polynomial& p, const SymbolVec& symbols) {
    const Symbol constant = constant_symbol();
    AffineCoefficients result;
    for (const auto& s : symbols) result[s] = symbolic::zero();
    result[constant] = symbolic::zero();

    for (const auto& [v, c] : p->get_dict()) {
        Symbol key = constant;
        long long degree = 0;
        for (std::size_t k = 0; k < v.size(); ++k) {
            if (v[k] > 0 && k < symbols.size()) key = symbols[k];
            degree += v[k];
        }
        if (degree > 1) return {};
        result[key] = symbolic::add(result[key], c);
    }
    return result;
}

std::pair<Expression, Expression> polynomial_div(const Expression& a, const Expression& b) {
    if (symbolic::eq(a, symbolic::zero())) return {symbolic::zero(), symbolic::zero()};
    // Nothing divides by 0: the whole dividend is the remainder.
    if (symbolic::eq(b, symbolic::zero())) return {symbolic::zero(), symbolic::expand(a)};

    SymbolSet all = symbolic::atoms(a);
    for (const auto& s : symbolic::atoms(b)) all.insert(s);
    const SymbolVec gens(all.begin(), all.end());

    const Polynomial pb = polynomial(b, gens);
    if (pb.is_null()) {
        // The divisor is no polynomial: keep the parts of the rational quotient that divide
        // exactly.
        const Expression q0 = symbolic::expand(symcore::div(a, b));
        const symcore::vec_basic terms =
            symcore::is_a<symcore::Add>(*q0) ? q0->get_args() : symcore::vec_basic{q0};
        Expression quotient = symbolic::zero();
        for (const auto& term : terms) {
            Expression numer, denom;
            symcore::as_numer_denom(term, numer, denom);
            if (symbolic::eq(denom, symbolic::one())) quotient = symbolic::add(quotient, term);
        }
        return {quotient, symbolic::expand(symbolic::sub(a, symbolic::mul(quotient, b)))};
    }
    const auto [vb, cb] = get_leading_term(pb);

    Expression quotient = symbolic::zero();
    Expression remainder = symbolic::zero();
    Expression p = a;
    for (int step = 0; step < kMaxDivisionSteps; ++step) {
        if (symbolic::eq(p, symbolic::zero())) break;
        const Polynomial pp = polynomial(p, gens);
        if (pp.is_null()) break;
        const auto [vp, cp] = get_leading_term(pp);
        if (vp.empty() && symbolic::eq(cp, symbolic::zero())) break;

        bool divisible = vp.size() == vb.size();
        for (std::size_t k = 0; divisible && k < vp.size(); ++k) divisible = vp[k] >= vb[k];
        Expression c;
        if (divisible) c = symbolic::div(cp, cb);

        if (divisible && !symbolic::eq(c, symbolic::zero()) && !is_unevaluated_division(c)) {
            Exponents diff(vp.size());
            for (std::size_t k = 0; k < vp.size(); ++k) diff[k] = vp[k] - vb[k];
            const Expression t = monomial(c, gens, diff);
            quotient = symbolic::add(quotient, t);
            p = symbolic::expand(symbolic::sub(p, symbolic::mul(t, b)));
        } else {
            const Expression t = monomial(cp, gens, vp);
            remainder = symbolic::add(remainder, t);
            p = symbolic::expand(symbolic::sub(p, t));
        }
    }
    return {quotient, symbolic::expand(symbolic::add(remainder, p))};
}

Expression affine_inverse(AffineCoefficients coefficients, const Symbol& s) {
    const auto it = coefficients.find(s);
    if (it == coefficients.end() || symbolic::eq(it->second, symbolic::zero())) return Expression();
    const Expression a = it->second;
    Expression e = s;
    for (const auto& [key, value] : coefficients) {
        if (symbolic::eq(key, s)) continue;
        e = symbolic::add(e, symcore::neg(value));
    }
    return symbolic::div(e, a);
}

} // namespace symbolic
} // namespace velk
