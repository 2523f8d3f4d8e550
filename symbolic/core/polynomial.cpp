/*
 * Converts an expression into a polynomial over chosen symbols, stored as a map from exponent
 * vectors to coefficients, and back again. The conversion walks the expression recursively: parts
 * without a generator stay whole and become coefficients, and the maps of the other parts are
 * added, multiplied or raised to powers as the tree demands. An expression that does not fit, such
 * as one with a generator in an exponent, ends in NotAPolynomialError.
 */
#include "symbolic/core/polynomial.h"

#include <climits>

#include "symbolic/core/arithmetic.h"
#include "symbolic/core/functions.h"
#include "symbolic/core/logic.h"

namespace symcore {

// Position k of each exponent vector belongs to gens[k], so the vectors must be as long as gens;
// as_basic() indexes them on that basis.
MExprPoly::MExprPoly(std::vector<RCP<const Symbol>> gens, dict_type dict)
    : gens_(std::move(gens)), dict_(std::move(dict)) {}

// Each entry becomes one product: with generators x and y, the entry {2, 1} with coefficient 3
// gives 3*x**2*y. An entry of all zeros gives its coefficient alone, and an empty map is the zero
// polynomial.
RCP<const Basic> MExprPoly::as_basic() const {
    if (dict_.empty()) return zero();
    vec_basic terms;
    terms.reserve(dict_.size());
    vec_basic factors;
    for (const auto& [exps, coef] : dict_) {
        factors.clear();
        factors.push_back(coef);
        for (std::size_t k = 0; k < gens_.size(); ++k) {
            if (exps[k] == 0) continue;
            if (exps[k] == 1) factors.push_back(gens_[k]);
            else factors.push_back(pow(gens_[k], integer(exps[k])));
        }
        terms.push_back(mul(factors));
    }
    return add(terms);
}

namespace {

// The number kinds come first in the kind order.
static_assert(TypeID::Integer < TypeID::NaN && TypeID::NaN < TypeID::Symbol);
// Relies on the order asserted above; a number kind placed after NaN would be treated as a
// non-number throughout this code.
inline bool is_number(const Basic& b) noexcept { return b.get_type_code() <= TypeID::NaN; }
// The kind is tested first because the cast is valid only for a number. A symbolic coefficient is
// therefore not seen as zero.
inline bool is_zero(const Basic& b) { return is_number(b) && down_cast<Number>(b).is_zero(); }

using dict_type = MExprPoly::dict_type;
using exponents = MExprPoly::exponents;

[[noreturn]] void refuse(const Basic& e, const char* why) {
    throw NotAPolynomialError("not a polynomial in the generators (" + std::string(why) +
                              "): " + str(e));
}

class Converter {
public:
    explicit Converter(const std::vector<RCP<const Symbol>>& gens) : gens_(gens) {}

    // A sub-expression free of every generator is its own coefficient: `free` is set and
    // `dict` left empty, so nothing is rebuilt for it.
    struct Result {
        // An empty dict means two things: with free set, the expression is its own coefficient;
        // with free unset, the result is the zero polynomial.
        bool free = false;
        dict_type dict;
    };

    Result convert(const RCP<const Basic>& e) {
        switch (e->get_type_code()) {
        case TypeID::Symbol: {
            int k = gen_index(*e);
            if (k < 0) return {true, {}};
            Result r;
            exponents v(gens_.size(), 0);
            // A generator is the monomial with exponent 1 in its own position: with generators x
            // and y, y becomes {0, 1} with coefficient 1.
            v[static_cast<std::size_t>(k)] = 1;
            r.dict.emplace(std::move(v), one());
            return r;
        }
        case TypeID::Add: return convert_add(down_cast<Add>(*e));
        case TypeID::Mul: return convert_mul(down_cast<Mul>(*e));
        case TypeID::Pow: {
            const auto& p = down_cast<Pow>(*e);
            return convert_power(*e, p.get_base(), p.get_exp());
        }
        default:
            if (is_number(*e)) return {true, {}};
            // Functions, Max/Min, booleans: opaque, so they may not hold a generator.
            if (mentions_gen(*e)) refuse(*e, "generator inside a non-polynomial term");
            return {true, {}};
        }
    }

    // Needs the original expression because a free result does not carry it. It goes under the
    // all-zero vector, except that a zero number gives an empty map, so that no zero coefficient
    // is stored.
    dict_type as_dict(const RCP<const Basic>& e, Result r) {
        if (!r.free) return std::move(r.dict);
        dict_type d;
        if (!is_zero(*e)) d.emplace(exponents(gens_.size(), 0), e);
        return d;
    }

private:
    const std::vector<RCP<const Symbol>>& gens_;

    int gen_index(const Basic& s) const {
        // Comparing hashes first skips most of the full comparisons; eq() still decides, since
        // different expressions can share a hash.
        for (std::size_t k = 0; k < gens_.size(); ++k)
            if (gens_[k]->hash() == s.hash() && eq(*gens_[k], s)) return static_cast<int>(k);
        return -1;
    }

    bool mentions_gen(const Basic& e) const {
        switch (e.get_type_code()) {
        case TypeID::Symbol: return gen_index(e) >= 0;
        case TypeID::Add:
            for (const auto& [t, k] : down_cast<Add>(e).get_dict())
                if (mentions_gen(*t)) return true;
            return false;
        case TypeID::Mul:
            for (const auto& [b, x] : down_cast<Mul>(e).get_dict())
                if (mentions_gen(*b) || mentions_gen(*x)) return true;
            return false;
        case TypeID::Pow: {
            const auto& p = down_cast<Pow>(e);
            return mentions_gen(*p.get_base()) || mentions_gen(*p.get_exp());
        }
        case TypeID::FunctionSymbol:
            for (const auto& a : down_cast<FunctionSymbol>(e).get_vec())
                if (mentions_gen(*a)) return true;
            return false;
        default:
            if (is_number(e)) return false;
            for (const auto& a : e.get_args())
                if (mentions_gen(*a)) return true;
            return false;
        }
    }

    // Keeps the rule that no stored coefficient is the number zero: a zero is not inserted, and an
    // entry whose sum becomes zero is erased, as when x and -x meet.
    static void add_term(dict_type& d, const exponents& v, const RCP<const Basic>& c) {
        if (is_zero(*c)) return;
        auto [it, inserted] = d.try_emplace(v, c);
        if (inserted) return;
        it->second = add(it->second, c);
        if (is_zero(*it->second)) d.erase(it);
    }

    // A null k stands for a factor of one and saves the multiplication.
    static void add_scaled(dict_type& d, const dict_type& src, const RCP<const Basic>& k) {
        for (const auto& [v, c] : src) add_term(d, v, k.is_null() ? c : mul(k, c));
    }

    // Takes long long so that the caller can compute the sum or product without overflow before it
    // is narrowed to int.
    static int checked_exponent(const Basic& where, long long v) {
        if (v > INT_MAX) refuse(where, "exponent too large");
        return static_cast<int>(v);
    }

    // Multiplies every pair of terms and lets add_term() merge equal monomials: for (x + 1)*(x -
    // 1) the two x terms cancel, leaving x**2 and -1. The argument where is used only for the
    // error text.
    static dict_type multiply(const Basic& where, const dict_type& a, const dict_type& b) {
        dict_type out;
        exponents v;
        for (const auto& [va, ca] : a) {
            for (const auto& [vb, cb] : b) {
                v.resize(va.size());
                for (std::size_t k = 0; k < va.size(); ++k)
                    v[k] = checked_exponent(where, static_cast<long long>(va[k]) + vb[k]);
                add_term(out, v, mul(ca, cb));
            }
        }
        return out;
    }

    Result convert_add(const Add& a) {
        const auto& terms = a.get_dict();
        // parts[i] is the result for terms[i]. All terms are converted before anything is
        // combined, so a sum without generators can be returned as free without being rebuilt.
        std::vector<Result> parts;
        parts.reserve(terms.size());
        bool all_free = true;
        for (const auto& [t, k] : terms) {
            parts.push_back(convert(t));
            all_free &= parts.back().free;
        }
        if (all_free) return {true, {}};
        Result r;
        vec_basic constants;
        if (!a.get_coef()->is_zero()) constants.push_back(a.get_coef());
        for (std::size_t i = 0; i < terms.size(); ++i) {
            const auto& [t, k] = terms[i];
            if (parts[i].free) constants.push_back(k->is_one() ? t : mul(k, t));
            else add_scaled(r.dict, parts[i].dict, k->is_one() ? RCP<const Basic>() : k);
        }
        // The constants are summed first and enter as one term. That goes through add_term()
        // because a converted part may already hold a constant term, with which the sum may
        // cancel.
        if (!constants.empty()) add_term(r.dict, exponents(gens_.size(), 0), add(constants));
        return r;
    }

    Result convert_mul(const Mul& m) {
        const auto& factors = m.get_dict();
        std::vector<Result> parts;
        parts.reserve(factors.size());
        bool all_free = true;
        for (const auto& [b, x] : factors) {
            parts.push_back(is_number(*x) && down_cast<Number>(*x).is_one()
                                ? convert(b)
                                : convert_power(m, b, x));
            all_free &= parts.back().free;
        }
        if (all_free) return {true, {}};
        vec_basic constants;
        if (!m.get_coef()->is_one()) constants.push_back(m.get_coef());
        for (std::size_t i = 0; i < factors.size(); ++i) {
            if (!parts[i].free) continue;
            const auto& [b, x] = factors[i];
            constants.push_back(is_number(*x) && down_cast<Number>(*x).is_one() ? b : pow(b, x));
        }
        Result r;
        RCP<const Basic> c = constants.empty() ? RCP<const Basic>(one()) : mul(constants);
        // Returned with free unset and an empty map, which is the zero polynomial; storing c would
        // break the rule against zero coefficients.
        if (is_zero(*c)) return r;
        r.dict.emplace(exponents(gens_.size(), 0), c);
        for (auto& p : parts)
            if (!p.free) r.dict = multiply(m, r.dict, p.dict);
        return r;
    }

    // b**x with a non-negative integer x when b holds a generator.
    Result convert_power(const Basic& where, const RCP<const Basic>& b, const RCP<const Basic>& x) {
        Result rb = convert(b);
        // Tested before the free base is returned, because a base without generators does not
        // help: 2**x is refused when x is a generator.
        if (mentions_gen(*x)) refuse(where, "generator in an exponent");
        // From here on the base holds a generator, so the limits on the exponent below do not
        // touch coefficients such as a**b or a**-1.
        if (rb.free) return {true, {}};
        if (!is_a<Integer>(*x)) refuse(where, "non-integer exponent");
        const auto& n = down_cast<Integer>(*x).as_integer_class();
        if (n.sign() < 0) refuse(where, "negative exponent");
        if (!n.fits_int64() || n.get_int64() > INT_MAX) refuse(where, "exponent too large");
        long long e = n.get_int64();
        Result r;
        // A single term needs no repeated products: (2*x*y**3)**4 becomes {4, 12} with coefficient
        // 2**4 = 16. Both v[k] and e are at most INT_MAX, so their product fits in long long
        // before it is checked.
        if (rb.dict.size() == 1) {
            const auto& [v, c] = *rb.dict.begin();
            exponents w(v.size());
            for (std::size_t k = 0; k < v.size(); ++k) w[k] = checked_exponent(where, v[k] * e);
            r.dict.emplace(std::move(w), pow(c, x));
            return r;
        }
        // Square and multiply.
        r.dict.emplace(exponents(gens_.size(), 0), one());
        dict_type base = std::move(rb.dict);
        // For e = 5, binary 101, the result takes base, base is squared twice, and the result then
        // takes base**4. Leaving the loop before the next squaring avoids a power that is not
        // needed and whose exponents might be refused as too large.
        while (true) {
            if (e & 1) r.dict = multiply(where, r.dict, base);
            e >>= 1;
            if (!e) break;
            base = multiply(where, base, base);
        }
        return r;
    }
};

} // namespace

RCP<const MExprPoly> from_basic(const RCP<const Basic>& e, const set_basic& gens) {
    std::vector<RCP<const Symbol>> g;
    g.reserve(gens.size());
    // The order of the set fixes the position of each generator in the exponent vectors. The
    // elements are expected to be symbols.
    for (const auto& s : gens) g.push_back(rcp_dynamic_cast<const Symbol>(s));
    Converter conv(g);
    dict_type d = conv.as_dict(e, conv.convert(e));
    // g may be moved only now, because conv refers to it and has finished its work.
    return make_rcp<const MExprPoly>(std::move(g), std::move(d));
}

} // namespace symcore
