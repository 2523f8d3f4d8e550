/*
 * Builds sums, products and powers in canonical form, so that equal expressions get equal trees.
 * The makers add(), mul() and pow() try cheap direct cases first and otherwise feed SumBuilder or
 * ProductBuilder, which only collect parts until finish() sorts, merges and folds them. finish()
 * may move the collected parts out, so a builder serves one result. Expansion, simplification and
 * splitting into numerator and denominator take finished trees apart and hand the pieces back to
 * the same makers and builders.
 */
#include "symbolic/core/arithmetic.h"

#include <algorithm>
#include <cmath>
#include <functional>

#include "symbolic/core/functions.h"
#include "symbolic/core/logic.h"

namespace symcore {

namespace {

// Integer powers whose result would exceed this many bits stay unevaluated, so that
// text such as 2**99999999999 cannot exhaust memory.
constexpr std::size_t kMaxPowBits = std::size_t{1} << 20;

// Relies on the order of TypeID: the number kinds come first and NaN is the last of them.
// is_boolean() likewise takes the kinds from BooleanAtom on, so a new kind must be placed on the
// right side of these bounds.
bool is_number(const Basic& b) { return b.get_type_code() <= TypeID::NaN; }
bool is_boolean(const Basic& b) { return b.get_type_code() >= TypeID::BooleanAtom; }
bool is_integer(const Basic& b) { return b.get_type_code() == TypeID::Integer; }
// True for the Integer 1 only, not for 1.0. Shortcuts that drop a factor use this test, so that
// 1.0*x keeps its floating coefficient.
bool is_exact_one(const Basic& b) { return is_integer(b) && down_cast<Integer>(b).is_one(); }
bool is_exact_zero(const Basic& b) { return is_integer(b) && down_cast<Integer>(b).is_zero(); }
const Number& as_num(const Basic& b) { return down_cast<Number>(b); }
RCP<const Number> num_rcp(const RCP<const Basic>& b) { return rcp_static_cast<const Number>(b); }

// Builds the node with no folding at all. It serves where pow() has already decided that the power
// stays as it is; calling pow() there would evaluate it again.
RCP<const Basic> make_pow(const RCP<const Basic>& b, const RCP<const Basic>& e) {
    return make_rcp<const Pow>(b, e);
}

// Base and exponent of a factor as a product stores it.
std::pair<RCP<const Basic>, RCP<const Basic>> as_base_exp(const RCP<const Basic>& f) {
    if (f->get_type_code() == TypeID::Pow) {
        const auto& p = down_cast<Pow>(*f);
        return {p.get_base(), p.get_exp()};
    }
    return {f, one()};
}

// A product without its coefficient, as a sum stores its terms.
RCP<const Basic> strip_coef(const Mul& m) {
    const auto& f = m.get_dict();
    // A lone factor is unwrapped: 3*x gives x and 3*x**2 gives x**2. Without this, x and 3*x would
    // not compare equal as terms and could not merge in a sum.
    if (f.size() == 1) return is_exact_one(*f[0].second) ? f[0].first : make_pow(f[0].first, f[0].second);
    return make_rcp<const Mul>(one(), f);
}

// Looks at the base alone and ignores the exponent, so that x**2 and x**5 end up side by side
// after sorting and finish() can merge them.
bool base_less(const std::pair<RCP<const Basic>, RCP<const Basic>>& a,
               const std::pair<RCP<const Basic>, RCP<const Basic>>& b) {
    return a.first->compare(*b.first) < 0;
}
bool term_less(const std::pair<RCP<const Basic>, RCP<const Number>>& a,
               const std::pair<RCP<const Basic>, RCP<const Number>>& b) {
    return a.first->compare(*b.first) < 0;
}

// For finite numbers only: whatever is neither Integer nor Rational is cast to RealDouble, so
// callers must rule out infinities and NaN first, as pow_number() does.
double to_double(const Number& n) {
    switch (n.get_type_code()) {
    case TypeID::Integer: return down_cast<Integer>(n).as_integer_class().to_double();
    case TypeID::Rational: {
        const auto& r = down_cast<Rational>(n);
        return ratio_to_double(r.get_num(), r.get_den());
    }
    default: return down_cast<RealDouble>(n).as_double();
    }
}

// Direction 0 stands for complex infinity, the result wherever no single sign can be given.
RCP<const Basic> infinity_of(int direction) {
    if (direction > 0) return infinity();
    if (direction < 0) return negative_infinity();
    return complex_infinity();
}

// ---- Powers of numbers ----

// Whether x * (1/d) rounds as x / d for every x: 1/d is exact and finite.
bool has_exact_reciprocal(double d) {
    const double r = 1.0 / d;
    // fma computes r*d - 1 with one rounding, so zero means that r is exactly 1/d. For d = 4 the
    // rest is 0; for d = 3 the rounded r leaves a small non-zero rest. A zero or tiny d makes r
    // infinite and fails the first test.
    return std::isfinite(r) && std::fma(r, d, -1.0) == 0.0;
}

// |b| compared with 1 (b finite).
int compare_abs_one(const Number& b) {
    // a is set only for a negative b; otherwise it stays null and b itself is compared.
    RCP<const Number> a = b.is_negative() ? neg_num(b) : RCP<const Number>();
    return compare_num(a ? *a : b, *one());
}

// k is the value of exp; the handle exp is passed along so that a power left unevaluated can reuse
// the node. The base must be a number other than NaN, and k is not zero, since pow() deals with
// both before coming here.
RCP<const Basic> pow_integer_exp(const RCP<const Basic>& base, const Integer& k, const RCP<const Basic>& exp) {
    const integer_class& kv = k.as_integer_class();
    bool neg_k = kv.sign() < 0;
    switch (base->get_type_code()) {
    case TypeID::Integer:
    case TypeID::Rational: {
        bool is_int = is_integer(*base);
        const integer_class& p = is_int ? down_cast<Integer>(*base).as_integer_class()
                                        : down_cast<Rational>(*base).get_num();
        integer_class q = is_int ? integer_class(1) : down_cast<Rational>(*base).get_den();
        // 0**3 is 0, while 0**-3 is complex infinity, because zero has no sign to choose a
        // direction.
        if (p.sign() == 0) return neg_k ? RCP<const Basic>(complex_infinity()) : RCP<const Basic>(zero());
        // Bases 1 and -1 come before the size limit: their powers stay small whatever the
        // exponent, so (-1)**k folds by the parity of k even when k does not fit 64 bits.
        if (is_int && p.fits_int64() && (p.get_int64() == 1 || p.get_int64() == -1)) {
            return (p.get_int64() == 1 || kv.is_even()) ? one() : minus_one();
        }
        integer_class mag = abs(kv);
        // Estimates the result size as base bits times exponent. With a bit length of 2 for the
        // base, 2**500000 is estimated at 1000000 bits and gets computed, while 2**1000000 comes
        // to 2000000, above the limit of 1048576, and stays a power. The order of the tests
        // matters: the magnitude may be read only once it is known to fit.
        std::size_t bits = std::max(p.bit_length(), q.bit_length());
        if (!mag.fits_int64() || static_cast<unsigned long long>(mag.get_int64()) > kMaxPowBits ||
            bits * static_cast<std::size_t>(mag.get_int64()) > kMaxPowBits)
            return make_pow(base, exp);
        unsigned long e = static_cast<unsigned long>(mag.get_int64());
        integer_class pp = pow(p, e), qq = pow(q, e);
        // A negative exponent swaps the two parts: (2/3)**-2 has pp = 4 and qq = 9 and gives 9/4.
        // For (-2)**-3 the pair is 1 and -8, so a negative denominator does reach rational().
        return neg_k ? rational(std::move(qq), std::move(pp)) : rational(std::move(pp), std::move(qq));
    }
    case TypeID::RealDouble: {
        double d = down_cast<RealDouble>(*base).as_double();
        if (d == 0.0 && neg_k) return complex_infinity();
        // A quotient stays one unless the product with the reciprocal rounds alike.
        const bool reciprocal = kv.fits_int64() && kv.get_int64() == -1;
        // 4.0**-1 becomes 0.25, but 3.0**-1 stays a power. div() builds x/3.0 as x times that
        // power, and so the division is still visible in the tree.
        if (reciprocal && std::isfinite(d) && !has_exact_reciprocal(d)) return make_pow(base, exp);
        return real_double(std::pow(d, kv.to_double()));
    }
    case TypeID::Infty: {
        if (neg_k) return zero();
        int d = down_cast<Infty>(*base).get_direction();
        // An even power removes the minus sign: (-oo)**2 is oo and (-oo)**3 is -oo. Complex
        // infinity has direction 0 and passes through unchanged.
        if (d < 0 && kv.is_even()) d = 1;
        return infinity_of(d);
    }
    default: return not_a_number();
    }
}

RCP<const Basic> pow_rational_exp(const RCP<const Basic>& base, const Rational& r, const RCP<const Basic>& exp) {
    bool neg_e = r.is_negative();
    switch (base->get_type_code()) {
    case TypeID::Integer:
    case TypeID::Rational: {
        const Number& b = as_num(*base);
        if (b.is_zero()) return neg_e ? RCP<const Basic>(complex_infinity()) : RCP<const Basic>(zero());
        if (b.is_one()) return one();
        // The root of a negative number is not real in general, so (-8)**(1/3) stays a power. The
        // denominator becomes the degree of the root below and must fit the integer type used for
        // it.
        if (b.is_negative() || !r.get_den().fits_int64()) return make_pow(base, exp);
        // Fold only exact roots (4**(1/2) = 2); anything else stays a power.
        unsigned long n = static_cast<unsigned long>(r.get_den().get_int64());
        bool is_int = is_integer(b);
        integer_class p = is_int ? down_cast<Integer>(b).as_integer_class() : down_cast<Rational>(b).get_num();
        integer_class q = is_int ? integer_class(1) : down_cast<Rational>(b).get_den();
        integer_class rp, rq;
        // Numerator and denominator must both have an exact root. For (8/27)**(2/3) the degree is
        // 3, the roots are 2 and 3, and pow(2/3, 2) then gives 4/9.
        if (!exact_root(p, n, rp) || !exact_root(q, n, rq)) return make_pow(base, exp);
        RCP<const Basic> root = rational(std::move(rp), std::move(rq));
        // Going back through pow() handles a negative numerator as well, as in 4**(-1/2) = 2**-1 =
        // 1/2, and applies the size limit to the remaining integer power.
        return pow(root, integer(r.get_num()));
    }
    case TypeID::RealDouble: {
        double d = down_cast<RealDouble>(*base).as_double();
        if (d == 0.0 && neg_e) return complex_infinity();
        // std::pow returns NaN for a negative base with a fractional exponent, so the power is
        // kept instead.
        if (d < 0) return make_pow(base, exp);
        return real_double(std::pow(d, ratio_to_double(r.get_num(), r.get_den())));
    }
    case TypeID::Infty: {
        if (neg_e) return zero();
        // Only positive infinity keeps its direction under a fractional power; the other two
        // become complex infinity.
        return infinity_of(down_cast<Infty>(*base).get_direction() > 0 ? 1 : 0);
    }
    default: return not_a_number();
    }
}

// Both arguments must be numbers, and pow() has already dealt with exponents 0 and exact 1. NaN is
// ruled out before the dispatch on the exponent kind, so the branches below need not test for it.
RCP<const Basic> pow_number(const RCP<const Basic>& base, const RCP<const Basic>& exp) {
    const Number& b = as_num(*base);
    const Number& e = as_num(*exp);
    if (b.get_type_code() == TypeID::NaN || e.get_type_code() == TypeID::NaN) return not_a_number();
    switch (e.get_type_code()) {
    case TypeID::Integer: return pow_integer_exp(base, down_cast<Integer>(e), exp);
    case TypeID::Rational: return pow_rational_exp(base, down_cast<Rational>(e), exp);
    case TypeID::RealDouble: {
        double x = down_cast<RealDouble>(e).as_double();
        if (b.get_type_code() == TypeID::Infty) {
            if (x < 0) return zero();
            return infinity_of(down_cast<Infty>(b).get_direction() > 0 ? 1 : 0);
        }
        // Caught before std::pow, so that a zero base gives the same complex infinity as with an
        // exact negative exponent.
        if (b.is_zero() && x < 0) return complex_infinity();
        double d = to_double(b);
        // (-2)**3.0 is computed as -8.0, because 3.0 is a whole number; (-2)**0.5 has no real
        // value and stays a power.
        if (d < 0 && std::floor(x) != x) return make_pow(base, exp);
        return real_double(std::pow(d, x));
    }
    case TypeID::Infty: {
        int s = down_cast<Infty>(e).get_direction();
        if (s == 0) return not_a_number();
        if (b.get_type_code() == TypeID::Infty) {
            if (s < 0) return zero();
            return infinity_of(down_cast<Infty>(b).get_direction() > 0 ? 1 : 0);
        }
        // Only the size of b relative to 1 decides whether the powers grow or vanish. At exactly 1
        // or -1 there is no limit to give, hence NaN.
        int c = compare_abs_one(b);
        if (c == 0 || c == kUnordered) return not_a_number();
        // Growth needs |b| > 1 with oo or |b| < 1 with -oo: 2**oo and (1/2)**-oo are infinite,
        // (1/2)**oo is 0. A negative base alternates in sign as it grows, so (-2)**oo becomes
        // complex infinity.
        bool grows = (c > 0) == (s > 0);
        if (!grows) return zero();
        return infinity_of(b.is_positive() ? 1 : 0);
    }
    default: return not_a_number();
    }
}

// ---- Sums ----

class SumBuilder {
public:
    // Adds scale * t.
    void add(const RCP<const Basic>& t, const RCP<const Number>& scale) {
        switch (t->get_type_code()) {
        case TypeID::Add: {
            const auto& a = down_cast<Add>(*t);
            terms_.reserve(terms_.size() + a.get_dict().size() + 1);
            // The scale reaches the constant and each term: adding 3 + x with scale 2 contributes
            // 6 and (x, 2). An exact scale of 1 skips the multiplication and reuses the stored
            // coefficients.
            add_number(is_exact_one(*scale) ? a.get_coef() : mul_num(*a.get_coef(), *scale));
            for (const auto& [term, c] : a.get_dict()) push(term, is_exact_one(*scale) ? c : mul_num(*c, *scale));
            return;
        }
        case TypeID::Mul: {
            const auto& m = down_cast<Mul>(*t);
            RCP<const Number> c = is_exact_one(*scale) ? m.get_coef() : mul_num(*m.get_coef(), *scale);
            const auto& f = m.get_dict();
            // c*(a + b) joins the sum term by term: a sum never holds a sum.
            if (f.size() == 1 && is_exact_one(*f[0].second) && f[0].first->get_type_code() == TypeID::Add) {
                add(f[0].first, c);
                return;
            }
            // The coefficient is moved out of the product: 3*x*y with scale 2 is pushed as the
            // term x*y with coefficient 6. With coefficient 1 the node t already has that form and
            // is shared.
            push(is_exact_one(*m.get_coef()) ? t : strip_coef(m), c);
            return;
        }
        default:
            if (is_number(*t)) {
                add_number(is_exact_one(*scale) ? num_rcp(t) : mul_num(as_num(*t), *scale));
                return;
            }
            push(t, scale);
        }
    }
    void add_number(const RCP<const Number>& n) {
        // Only an exact 0 is skipped; 0.0 still goes through add_num().
        if (!is_exact_zero(*n)) coef_ = add_num(*coef_, *n);
    }
    void reserve(std::size_t n) { terms_.reserve(n); }

    // Turns the collected parts into canonical form: sort by term, merge each run of equal terms,
    // drop zero coefficients, then pick the smallest node that holds the rest. A NaN in the
    // constant or in a merged coefficient replaces the whole sum.
    RCP<const Basic> finish() {
        if (coef_->get_type_code() == TypeID::NaN) return coef_;
        if (!std::is_sorted(terms_.begin(), terms_.end(), term_less))
            std::sort(terms_.begin(), terms_.end(), term_less);
        // out is the write position and stays at or behind i, so compacting in place overwrites no
        // unread term. For (x, 2), (x, -2), (y, 3) the first run adds up to 0 and is dropped, and
        // y then moves to slot 0.
        std::size_t out = 0;
        for (std::size_t i = 0; i < terms_.size();) {
            RCP<const Number> c = terms_[i].second;
            std::size_t j = i + 1;
            while (j < terms_.size() && terms_[j].first->compare(*terms_[i].first) == 0) {
                c = add_num(*c, *terms_[j].second);
                ++j;
            }
            if (c->get_type_code() == TypeID::NaN) return c;
            if (!c->is_zero()) {
                if (out != i) terms_[out].first = std::move(terms_[i].first);
                terms_[out].second = std::move(c);
                ++out;
            }
            i = j;
        }
        terms_.resize(out);
        if (terms_.empty()) return coef_;
        if (coef_->is_zero()) {
            // A sum needs at least two arguments. One term without a constant is therefore
            // returned as a product, or as the bare term when its coefficient is 1, which mul()
            // takes care of.
            if (terms_.size() == 1) return mul(terms_[0].second, terms_[0].first);
            // A floating 0.0 also counts as zero here and is replaced by the exact 0, the stored
            // form for a sum without a constant.
            coef_ = zero();
        }
        return make_rcp<const Add>(std::move(coef_), std::move(terms_));
    }

private:
    void push(const RCP<const Basic>& t, const RCP<const Number>& c) { terms_.emplace_back(t, c); }

    RCP<const Number> coef_ = zero();
    Add::term_list terms_;
};

// ---- Products ----

class ProductBuilder {
public:
    // Splits f into a coefficient and pairs of base and exponent. Equal bases are not merged here;
    // that waits for finish().
    void add(const RCP<const Basic>& f) {
        switch (f->get_type_code()) {
        case TypeID::Mul: {
            const auto& m = down_cast<Mul>(*f);
            mul_coef(*m.get_coef());
            factors_.insert(factors_.end(), m.get_dict().begin(), m.get_dict().end());
            return;
        }
        case TypeID::Pow: {
            const auto& p = down_cast<Pow>(*f);
            factors_.emplace_back(p.get_base(), p.get_exp());
            return;
        }
        default:
            if (is_number(*f)) {
                mul_coef(as_num(*f));
                return;
            }
            factors_.emplace_back(f, one());
        }
    }
    // Stores the pair without looking at it; a number base, or exponents that need folding, are
    // sorted out by finish().
    void add_power(const RCP<const Basic>& b, const RCP<const Basic>& e) { factors_.emplace_back(b, e); }
    // Replaces the coefficient instead of multiplying into it, so it must be called before any
    // factor that carries a number is added.
    void set_coef(RCP<const Number> c) { coef_ = std::move(c); }
    void reserve(std::size_t n) { factors_.reserve(n); }

    RCP<const Basic> finish() {
        // Repeats because a refolded factor can bring a new coefficient or a base that is already
        // present. In 2**(1/2) * 2**(1/2) the exponents add up to 1, pow() gives 2, and the second
        // round finds no factors left and the coefficient 2.
        for (;;) {
            if (!std::is_sorted(factors_.begin(), factors_.end(), base_less))
                std::sort(factors_.begin(), factors_.end(), base_less);
            vec_basic refold;
            std::size_t out = 0;
            for (std::size_t i = 0; i < factors_.size();) {
                RCP<const Basic> e = factors_[i].second;
                std::size_t j = i + 1;
                bool boolean_base = is_boolean(*factors_[i].first);
                while (j < factors_.size() && factors_[j].first->compare(*factors_[i].first) == 0) {
                    // A truth value times itself is itself.
                    if (!boolean_base) e = symcore::add(e, factors_[j].second);
                    ++j;
                }
                const RCP<const Basic>& b = factors_[i].first;
                bool keep = true;
                // x * x**-1 adds up to exponent 0 and the factor disappears, with no condition
                // placed on x.
                if (is_number(*e) && as_num(*e).is_zero()) {
                    keep = false;
                } else if (needs_refold(*b, *e)) {
                    RCP<const Basic> r = pow(b, e);
                    // pow() may return the very power it was given, as for 2**(1/2). Such a factor
                    // is kept; putting it on the refold list would make the outer loop run
                    // forever.
                    bool same = r->get_type_code() == TypeID::Pow && eq(*down_cast<Pow>(*r).get_base(), *b) &&
                                eq(*down_cast<Pow>(*r).get_exp(), *e);
                    if (!same) {
                        refold.push_back(std::move(r));
                        keep = false;
                    }
                }
                if (keep) {
                    if (out != i) factors_[out].first = std::move(factors_[i].first);
                    factors_[out].second = std::move(e);
                    ++out;
                }
                i = j;
            }
            factors_.resize(out);
            if (refold.empty()) break;
            for (const auto& r : refold) add(r);
        }
        // A zero or NaN coefficient absorbs the factors, symbolic ones included.
        if (coef_->get_type_code() == TypeID::NaN || coef_->is_zero()) return coef_;
        if (factors_.empty()) return coef_;
        // A product node with coefficient 1 and one factor is not built: the factor is returned
        // bare or as a power. make_pow() is enough, since the loop above has already folded it.
        if (is_exact_one(*coef_) && factors_.size() == 1) {
            if (is_exact_one(*factors_[0].second)) return factors_[0].first;
            return make_pow(factors_[0].first, factors_[0].second);
        }
        return make_rcp<const Mul>(std::move(coef_), std::move(factors_));
    }

private:
    void mul_coef(const Number& n) {
        if (!is_exact_one(n)) coef_ = mul_num(*coef_, n);
    }
    // A merged factor that pow() would have written differently.
    static bool needs_refold(const Basic& b, const Basic& e) {
        // 2**x has a symbolic exponent and stays, while 2**(3/2) is tried again in case it folds.
        if (is_number(b)) return is_number(e);
        TypeID t = b.get_type_code();
        // (x*y)**(1/2) times itself has the product x*y as base and 1 as exponent; pow() turns
        // this back into x*y, whose factors then join the outer product.
        return (t == TypeID::Mul || t == TypeID::Pow) && is_integer(e);
    }

    RCP<const Number> coef_ = one();
    Mul::factor_list factors_;
};

// ---- Expansion ----

bool is_add(const Basic& b) { return b.get_type_code() == TypeID::Add; }

// Terms of an expanded value with their coefficients; the constant pairs with 1.
void for_each_term(const RCP<const Basic>& x,
                   const std::function<void(const RCP<const Basic>&, const RCP<const Number>&)>& f) {
    if (is_add(*x)) {
        const auto& a = down_cast<Add>(*x);
        if (!a.get_coef()->is_zero()) f(one(), a.get_coef());
        for (const auto& [t, c] : a.get_dict()) f(t, c);
    } else if (is_number(*x)) {
        f(one(), num_rcp(x));
    } else if (x->get_type_code() == TypeID::Mul && !is_exact_one(*down_cast<Mul>(*x).get_coef())) {
        // Coefficients multiply apart, so each product below is built once.
        f(strip_coef(down_cast<Mul>(*x)), down_cast<Mul>(*x).get_coef());
    } else {
        f(x, one());
    }
}

// a*b with products distributed over sums; a and b are expanded.
RCP<const Basic> expand_mul2(const RCP<const Basic>& a, const RCP<const Basic>& b) {
    // With no sum on either side there is nothing to distribute.
    if (!is_add(*a) && !is_add(*b)) return mul(a, b);
    SumBuilder s;
    for_each_term(a, [&](const RCP<const Basic>& ta, const RCP<const Number>& ca) {
        for_each_term(b, [&](const RCP<const Basic>& tb, const RCP<const Number>& cb) {
            // Each pair of terms gives one product: for (x + 2)*(x + 3) these are x**2, 3*x, 2*x
            // and 6, and finish() merges them to x**2 + 5*x + 6.
            s.add(mul(ta, tb), mul_num(*ca, *cb));
        });
    });
    return s.finish();
}

// Expands base and exponent and multiplies out an integer power of a sum. A null result tells the
// caller that nothing changed and the original pair can be used as it is.
RCP<const Basic> expand_power(const RCP<const Basic>& b, const RCP<const Basic>& e) {
    RCP<const Basic> eb = expand(b), ee = expand(e);
    if (is_add(*eb) && is_integer(*ee)) {
        const integer_class& k = down_cast<Integer>(*ee).as_integer_class();
        integer_class mag = abs(k);
        // Larger exponents are not multiplied out; such a power of a sum goes on to the general
        // return below.
        if (mag.fits_int64() && mag.get_int64() <= 4096) {
            long long n = mag.get_int64();
            RCP<const Basic> r = eb;
            for (long long i = 1; i < n; ++i) r = expand_mul2(r, eb);
            // A negative power is multiplied out first and inverted last: (x + 1)**-2 becomes
            // (x**2 + 2*x + 1)**-1.
            return k.sign() < 0 ? pow(r, minus_one()) : r;
        }
    }
    // Compares handles, not values. This works because the expansion functions return the same
    // handle when they change nothing, a rule that new cases must follow too.
    if (eb.get() == b.get() && ee.get() == e.get()) return RCP<const Basic>();  // unchanged
    return pow(eb, ee);
}

// Declared ahead because expand_add() calls it and is called by it.
RCP<const Basic> expand_impl(const RCP<const Basic>& e);

RCP<const Basic> expand_add(const RCP<const Basic>& e) {
    const auto& a = down_cast<Add>(*e);
    SumBuilder s;
    s.reserve(a.get_dict().size());
    s.add_number(a.get_coef());
    bool changed = false;
    for (const auto& [t, c] : a.get_dict()) {
        RCP<const Basic> x = expand_impl(t);
        changed |= x.get() != t.get();
        // An expanded term may itself be a sum; the builder then spreads c over it, so 2 times
        // x*(y + 1) arrives as 2*x*y and 2*x.
        s.add(x, c);
    }
    // Returning e itself, not an equal copy, lets callers further up see that nothing changed.
    return changed ? s.finish() : e;
}

// Separates the factors that are sums from the plain ones, multiplies the plain ones once, and
// then distributes over one sum after another. For 3*x*(y + 1) the plain part is 3*x and the
// result is 3*x*y + 3*x.
RCP<const Basic> expand_mul(const RCP<const Basic>& e) {
    const auto& m = down_cast<Mul>(*e);
    ProductBuilder plain;
    plain.set_coef(m.get_coef());
    std::vector<RCP<const Basic>> sums;
    bool changed = false;
    for (const auto& [b, x] : m.get_dict()) {
        RCP<const Basic> f = expand_power(b, x);
        if (f.is_null()) {
            if (is_exact_one(*x) && is_add(*b)) {
                sums.push_back(b);
                changed = true;
            } else {
                plain.add_power(b, x);
            }
            continue;
        }
        changed = true;
        // An expanded factor that is not a sum may carry a coefficient or several factors, so it
        // goes through add() and not add_power().
        if (is_add(*f)) sums.push_back(std::move(f));
        else plain.add(f);
    }
    if (!changed) return e;
    RCP<const Basic> r = plain.finish();
    for (const auto& s : sums) r = expand_mul2(r, s);
    return r;
}

// Maps f over the arguments; rebuilds only when one changed.
template <class F>
RCP<const Basic> map_args(const RCP<const Basic>& e, F&& f) {
    vec_basic args = e->get_args();
    bool changed = false;
    for (auto& a : args) {
        RCP<const Basic> x = f(a);
        changed |= x.get() != a.get();
        a = std::move(x);
    }
    return changed ? rebuild(e, args) : e;
}

RCP<const Basic> expand_impl(const RCP<const Basic>& e) {
    switch (e->get_type_code()) {
    case TypeID::Add: return expand_add(e);
    case TypeID::Mul: return expand_mul(e);
    case TypeID::Pow: {
        const auto& p = down_cast<Pow>(*e);
        RCP<const Basic> r = expand_power(p.get_base(), p.get_exp());
        return r.is_null() ? e : r;
    }
    default:
        // These kinds are returned without asking for arguments. The comparison relies on TypeID
        // placing the numbers and Symbol before the compound kinds.
        if (e->get_type_code() <= TypeID::Symbol || e->get_type_code() == TypeID::BooleanAtom) return e;
        return map_args(e, [](const RCP<const Basic>& a) { return expand_impl(a); });
    }
}

// A lone term as a sum stores it: (term, coefficient). False for a number, a sum, or
// c*(a + b), which the general path flattens.
bool split_term(const RCP<const Basic>& t, RCP<const Basic>& term, RCP<const Number>& coef) {
    // When the result is false, term and coef have not been touched.
    switch (t->get_type_code()) {
    case TypeID::Add: return false;
    case TypeID::Mul: {
        const auto& m = down_cast<Mul>(*t);
        const auto& f = m.get_dict();
        if (f.size() == 1 && is_exact_one(*f[0].second) && is_add(*f[0].first)) return false;
        coef = m.get_coef();
        term = is_exact_one(*coef) ? t : strip_coef(m);
        return true;
    }
    default:
        if (is_number(*t)) return false;
        term = t;
        coef = one();
        return true;
    }
}

// s + c*term for a sum s: one binary search and one copy instead of a sort.
RCP<const Basic> add_to_sum(const Add& s, const RCP<const Basic>& term, const RCP<const Number>& c) {
    const auto& d = s.get_dict();
    // The binary search is valid because a sum keeps its terms sorted, and inserting at the
    // position found preserves that order.
    auto it = std::lower_bound(d.begin(), d.end(), term,
                               [](const auto& p, const RCP<const Basic>& t) { return p.first->compare(*t) < 0; });
    Add::term_list out;
    if (it != d.end() && it->first->compare(*term) == 0) {
        RCP<const Number> k = add_num(*it->second, *c);
        if (k->get_type_code() == TypeID::NaN) return k;
        out.reserve(d.size());
        out.insert(out.end(), d.begin(), it);
        // Opposite coefficients cancel: adding -2*y to x + 2*y leaves y out of the copy.
        if (!k->is_zero()) out.emplace_back(it->first, std::move(k));
        out.insert(out.end(), it + 1, d.end());
    } else {
        if (c->get_type_code() == TypeID::NaN) return c;
        out.reserve(d.size() + 1);
        out.insert(out.end(), d.begin(), it);
        out.emplace_back(term, c);
        out.insert(out.end(), it, d.end());
    }
    // Removing a term can leave less than a sum: 1 + x plus -x returns the constant 1, and x + y
    // plus -y returns x through mul().
    if (out.empty()) return s.get_coef();
    if (out.size() == 1 && s.get_coef()->is_zero()) return mul(out[0].second, out[0].first);
    return make_rcp<const Add>(s.get_coef(), std::move(out));
}

// The product m times base**exp, or null when the general path must decide (merging
// exponents that need folding, truth values, number bases).
RCP<const Basic> mul_into_product(const Mul& m, const RCP<const Basic>& base, const RCP<const Basic>& exp) {
    // Number bases may fold into the coefficient, and truth values do not add their exponents, so
    // both are left to ProductBuilder.
    if (is_number(*base) || is_boolean(*base)) return RCP<const Basic>();
    const auto& d = m.get_dict();
    auto it = std::lower_bound(d.begin(), d.end(), base,
                               [](const auto& p, const RCP<const Basic>& b) { return p.first->compare(*b) < 0; });
    Mul::factor_list out;
    if (it != d.end() && it->first->compare(*base) == 0) {
        RCP<const Basic> e = add(it->second, exp);
        TypeID t = base->get_type_code();
        // Matches what ProductBuilder::finish() would drop or refold for such a base. A change to
        // needs_refold() has to be repeated here, or the two paths would build different trees for
        // equal products.
        if ((is_number(*e) && as_num(*e).is_zero()) || ((t == TypeID::Mul || t == TypeID::Pow) && is_integer(*e)))
            return RCP<const Basic>();
        out.reserve(d.size());
        out.insert(out.end(), d.begin(), it);
        out.emplace_back(it->first, std::move(e));
        out.insert(out.end(), it + 1, d.end());
    } else {
        out.reserve(d.size() + 1);
        out.insert(out.end(), d.begin(), it);
        out.emplace_back(base, exp);
        out.insert(out.end(), it, d.end());
    }
    return make_rcp<const Mul>(m.get_coef(), std::move(out));
}

} // namespace

// ---- Public makers ----

RCP<const Basic> add(const RCP<const Basic>& a, const RCP<const Basic>& b) {
    // The direct cases here and below exist to avoid a builder and a sort. Each must yield the
    // same tree as SumBuilder, since equality compares structure.
    if (is_number(*a) && is_number(*b)) return add_num(as_num(*a), as_num(*b));
    if (is_exact_zero(*a)) return b;
    if (is_exact_zero(*b)) return a;
    // A number joins the constant of a sum directly.
    const RCP<const Basic>* n = is_number(*a) ? &a : (is_number(*b) ? &b : nullptr);
    // When neither side is a number, other simply refers to a; it is read only after n has been
    // tested.
    const RCP<const Basic>& other = n == &a ? b : a;
    if (n && is_add(*other)) {
        const auto& s = down_cast<Add>(*other);
        RCP<const Number> c = add_num(*s.get_coef(), as_num(**n));
        if (c->get_type_code() == TypeID::NaN) return c;
        if (c->is_zero()) {
            // The constants cancelled and one term is left, as in (x - 3) + 3, so the result is
            // that term and not a sum.
            if (s.get_dict().size() == 1) return mul(s.get_dict()[0].second, s.get_dict()[0].first);
            c = zero();
        }
        return make_rcp<const Add>(std::move(c), s.get_dict());
    }
    RCP<const Basic> ta, tb;
    RCP<const Number> ca, cb;
    // A zero or NaN number is left to the builder: x + 0.0 comes out as x there, and x + NaN as
    // NaN.
    if (n && !as_num(**n).is_zero() && as_num(**n).get_type_code() != TypeID::NaN && split_term(other, ta, ca)) {
        Add::term_list terms;
        terms.emplace_back(std::move(ta), std::move(ca));
        return make_rcp<const Add>(num_rcp(*n), std::move(terms));
    }
    bool sa = is_add(*a), sb = is_add(*b);
    if (sa != sb && split_term(sa ? b : a, ta, ca)) return add_to_sum(down_cast<Add>(sa ? *a : *b), ta, ca);
    if (!sa && !sb && split_term(a, ta, ca) && split_term(b, tb, cb)) {
        int order = ta->compare(*tb);
        // Two different terms only need to be put in order. Equal terms, as in 2*x + 3*x, fall
        // through to the builder, which adds their coefficients.
        if (order != 0) {
            Add::term_list terms;
            terms.reserve(2);
            if (order > 0) {
                std::swap(ta, tb);
                std::swap(ca, cb);
            }
            terms.emplace_back(std::move(ta), std::move(ca));
            terms.emplace_back(std::move(tb), std::move(cb));
            return make_rcp<const Add>(zero(), std::move(terms));
        }
    }
    SumBuilder s;
    s.add(a, one());
    s.add(b, one());
    return s.finish();
}

RCP<const Basic> add(const vec_basic& terms) {
    if (terms.empty()) return zero();
    if (terms.size() == 1) return terms[0];
    SumBuilder s;
    s.reserve(terms.size());
    for (const auto& t : terms) s.add(t, one());
    return s.finish();
}

RCP<const Basic> sub(const RCP<const Basic>& a, const RCP<const Basic>& b) {
    if (is_number(*a) && is_number(*b)) return add_num(as_num(*a), *neg_num(as_num(*b)));
    if (is_exact_zero(*b)) return a;
    if (!is_add(*b)) return add(a, neg(b));
    SumBuilder s;
    s.add(a, one());
    // The scale of -1 negates each term as it is collected: for x - (y + 2) the builder receives y
    // with coefficient -1 and the constant -2.
    s.add(b, minus_one());
    return s.finish();
}

// The minus sign is not distributed: negating a + b gives the product -1*(a + b), which add()
// flattens when it joins a sum.
RCP<const Basic> neg(const RCP<const Basic>& a) { return mul(minus_one(), a); }

RCP<const Basic> mul(const RCP<const Basic>& a, const RCP<const Basic>& b) {
    bool na = is_number(*a), nb = is_number(*b);
    if (na && nb) return mul_num(as_num(*a), as_num(*b));
    if (is_exact_one(*a)) return b;
    if (is_exact_one(*b)) return a;
    if (na || nb) {
        // A coefficient times a non-number: no merging can happen.
        const Number& c = as_num(na ? *a : *b);
        const RCP<const Basic>& x = na ? b : a;
        if (x->get_type_code() == TypeID::Mul) {
            const auto& m = down_cast<Mul>(*x);
            RCP<const Number> k = mul_num(c, *m.get_coef());
            if (k->get_type_code() == TypeID::NaN || k->is_zero()) return k;
            // The coefficients cancelled, as in 1/2 times 2*x. strip_coef() then returns x itself,
            // not a product of one factor.
            if (is_exact_one(*k)) return strip_coef(m);
            return make_rcp<const Mul>(std::move(k), m.get_dict());
        }
        // Returns the zero or NaN operand itself, so 0.0*x gives 0.0 and 0*x gives the exact 0.
        if (c.get_type_code() == TypeID::NaN || c.is_zero()) return na ? num_rcp(a) : num_rcp(b);
        Mul::factor_list f;
        f.push_back(as_base_exp(x));
        return make_rcp<const Mul>(na ? num_rcp(a) : num_rcp(b), std::move(f));
    }
    TypeID ta = a->get_type_code(), tb = b->get_type_code();
    // Exactly one side is a product, so the other can be merged or inserted by binary search. A
    // null result means that the case needs the builder below.
    if ((ta == TypeID::Mul) != (tb == TypeID::Mul)) {
        const RCP<const Basic>& other = ta == TypeID::Mul ? b : a;
        auto [base, exp] = as_base_exp(other);
        RCP<const Basic> r = mul_into_product(down_cast<Mul>(ta == TypeID::Mul ? *a : *b), base, exp);
        if (!r.is_null()) return r;
    } else if (ta != TypeID::Mul) {
        auto fa = as_base_exp(a), fb = as_base_exp(b);
        int order = fa.first->compare(*fb.first);
        // Two different non-number bases cannot merge and only need ordering. Equal bases, as in
        // x*x, and number bases, as in 2**(1/2)*x, go to the builder.
        if (order != 0 && !is_number(*fa.first) && !is_number(*fb.first)) {
            Mul::factor_list f;
            f.reserve(2);
            if (order > 0) std::swap(fa, fb);
            f.push_back(std::move(fa));
            f.push_back(std::move(fb));
            return make_rcp<const Mul>(one(), std::move(f));
        }
    }
    ProductBuilder p;
    p.add(a);
    p.add(b);
    return p.finish();
}

RCP<const Basic> mul(const vec_basic& factors) {
    if (factors.empty()) return one();
    if (factors.size() == 1) return factors[0];
    if (factors.size() == 2) return mul(factors[0], factors[1]);
    ProductBuilder p;
    p.reserve(factors.size());
    for (const auto& f : factors) p.add(f);
    return p.finish();
}

RCP<const Basic> div(const RCP<const Basic>& a, const RCP<const Basic>& b) {
    if (is_number(*a) && is_number(*b)) return div_num(as_num(*a), as_num(*b));
    // Division has no node of its own: a/b is the product of a and b**-1.
    return mul(a, pow(b, minus_one()));
}

RCP<const Basic> pow(const RCP<const Basic>& base, const RCP<const Basic>& exp) {
    if (is_number(*exp)) {
        const Number& e = as_num(*exp);
        // Tested before anything else about the base, so even 0**0 and NaN**0 give 1. An inexact
        // zero exponent gives 1.0 instead.
        if (e.is_zero()) return e.is_exact() ? RCP<const Basic>(one()) : RCP<const Basic>(real_double(1.0));
        if (is_exact_one(e)) return base;
        if (is_number(*base)) return pow_number(base, exp);
        if (e.get_type_code() == TypeID::NaN) return not_a_number();
    } else if (is_number(*base)) {
        const Number& b = as_num(*base);
        if (b.get_type_code() == TypeID::NaN) return not_a_number();
        if (is_exact_one(b)) return one();
        // A number with a symbolic exponent, such as 2**x, has nothing to evaluate yet.
        return make_pow(base, exp);
    }
    // Restricted to integer exponents because the rules below fail for others: (x**2)**(1/2) is
    // not x for a negative x.
    if (is_integer(*exp)) {
        switch (base->get_type_code()) {
        case TypeID::Mul: {
            // (c*x*y)**k = c**k * x**k * y**k for integer k.
            const auto& m = down_cast<Mul>(*base);
            bool positive = down_cast<Integer>(*exp).is_positive();
            ProductBuilder p;
            p.reserve(m.get_dict().size());
            // The power of the coefficient can be a number or, above the size limit, an
            // unevaluated power; add() accepts either.
            p.add(pow(m.get_coef(), exp));
            for (const auto& [b, e] : m.get_dict()) {
                // A truth value raised to a positive power is itself, so its exponent is left
                // alone.
                if (is_boolean(*b) && positive) p.add_power(b, e);
                else p.add_power(b, mul(e, exp));
            }
            return p.finish();
        }
        case TypeID::Pow: {
            const auto& p = down_cast<Pow>(*base);
            // The exponents multiply: (x**(1/2))**2 becomes x**1, and the repeated call reduces
            // that to x.
            return pow(p.get_base(), mul(p.get_exp(), exp));
        }
        default: break;
        }
    }
    return make_pow(base, exp);
}

RCP<const Basic> expand(const RCP<const Basic>& e) { return expand_impl(e); }

// Writes e as numer/denom. Only exponents that are negative numbers count as denominators, so
// x**-2 gives 1 and x**2, while x**(-y) stays whole in the numerator.
void as_numer_denom(const RCP<const Basic>& e, RCP<const Basic>& numer, RCP<const Basic>& denom) {
    switch (e->get_type_code()) {
    case TypeID::Rational: {
        const auto& r = down_cast<Rational>(*e);
        numer = integer(r.get_num());
        denom = integer(r.get_den());
        return;
    }
    case TypeID::Pow: {
        const auto& p = down_cast<Pow>(*e);
        if (is_number(*p.get_exp()) && as_num(*p.get_exp()).is_negative()) {
            numer = one();
            denom = pow(p.get_base(), neg(p.get_exp()));
            return;
        }
        break;
    }
    case TypeID::Mul: {
        const auto& m = down_cast<Mul>(*e);
        RCP<const Basic> cn, cd;
        // The coefficient is split by the same function: (3/4)*x*y**-1 starts with 3 and 4 and
        // ends as 3*x over 4*y.
        as_numer_denom(m.get_coef(), cn, cd);
        ProductBuilder up, down;
        up.add(cn);
        down.add(cd);
        for (const auto& [b, x] : m.get_dict()) {
            if (is_number(*x) && as_num(*x).is_negative()) down.add_power(b, neg(x));
            else up.add_power(b, x);
        }
        numer = up.finish();
        denom = down.finish();
        return;
    }
    case TypeID::Add: {
        // n1/d1 + n2/d2 + ...: over the product of the distinct denominators.
        vec_basic nums, dens, distinct;
        for (const auto& t : e->get_args()) {
            RCP<const Basic> n, d;
            as_numer_denom(t, n, d);
            nums.push_back(n);
            dens.push_back(d);
            // A denominator of 1 is left out, and equal ones are listed once, which keeps the
            // common denominator from growing with each repeated term.
            if (!is_exact_one(*d) &&
                std::none_of(distinct.begin(), distinct.end(), [&](const auto& x) { return eq(*x, *d); }))
                distinct.push_back(d);
        }
        SumBuilder s;
        for (std::size_t i = 0; i < nums.size(); ++i) {
            vec_basic f{nums[i]};
            // Each numerator is multiplied by the listed denominators other than its own: a/x +
            // b/y becomes (a*y + b*x)/(x*y). Shared factors are not searched for, so 1/x + 1/x**2
            // gets the denominator x**3.
            for (const auto& d : distinct)
                if (!eq(*d, *dens[i])) f.push_back(d);
            s.add(mul(f), one());
        }
        numer = s.finish();
        // Without any denominators the list is empty and mul() returns 1.
        denom = mul(distinct);
        return;
    }
    default: break;
    }
    numer = e;
    denom = one();
}

// Makes a node of the same kind as e from new arguments, given in the order of get_args(). It runs
// the makers, so the result may be of another kind: a sum rebuilt from x and -x is 0. Kinds not
// listed return e and ignore args.
RCP<const Basic> rebuild(const RCP<const Basic>& e, const vec_basic& args) {
    switch (e->get_type_code()) {
    case TypeID::Add: return add(args);
    case TypeID::Mul: return mul(args);
    case TypeID::Pow: return pow(args[0], args[1]);
    case TypeID::FunctionSymbol: return down_cast<FunctionSymbol>(*e).create(args);
    case TypeID::Max: return max(args);
    case TypeID::Min: return min(args);
    case TypeID::Abs: return abs(args[0]);
    case TypeID::Ceiling: return ceiling(args[0]);
    case TypeID::Truncate: return truncate(args[0]);
    case TypeID::Equality: return Eq(args[0], args[1]);
    case TypeID::Unequality: return Ne(args[0], args[1]);
    case TypeID::LessThan: return Le(args[0], args[1]);
    case TypeID::StrictLessThan: return Lt(args[0], args[1]);
    case TypeID::And:
    case TypeID::Or: {
        // A repeated operand does not change And or Or, so a set is enough. Xor below needs a
        // list, because a pair of equal operands cancels there.
        set_boolean s;
        for (const auto& a : args) s.insert(rcp_dynamic_cast<const Boolean>(a));
        return e->get_type_code() == TypeID::And ? logical_and(s) : logical_or(s);
    }
    case TypeID::Xor: {
        vec_boolean v;
        for (const auto& a : args) v.push_back(rcp_dynamic_cast<const Boolean>(a));
        return logical_xor(v);
    }
    case TypeID::Not: return logical_not(rcp_dynamic_cast<const Boolean>(args[0]));
    default: return e;
    }
}

// Simplifies from the leaves upwards and passes each level through its maker again, so that parts
// which have become equal or constant can merge.
RCP<const Basic> simplify(const RCP<const Basic>& e) {
    TypeID t = e->get_type_code();
    if (t <= TypeID::Symbol || t == TypeID::BooleanAtom) return e;
    if (t == TypeID::Add) {
        const auto& a = down_cast<Add>(*e);
        SumBuilder s;
        s.add_number(a.get_coef());
        // Reads the stored terms directly; get_args() would first build each coefficient*term
        // product, only for the builder to split it again.
        for (const auto& [term, c] : a.get_dict()) s.add(simplify(term), c);
        return s.finish();
    }
    if (t == TypeID::Mul) {
        const auto& m = down_cast<Mul>(*e);
        ProductBuilder p;
        p.set_coef(m.get_coef());
        // pow() comes first because a simplified base or exponent may fold, and add() then takes
        // whatever kind of factor results.
        for (const auto& [b, x] : m.get_dict()) p.add(pow(simplify(b), simplify(x)));
        return p.finish();
    }
    // Function symbols are recreated only when an argument has changed.
    if (t == TypeID::FunctionSymbol) return map_args(e, [](const RCP<const Basic>& a) { return simplify(a); });
    vec_basic args = e->get_args();
    for (auto& a : args) a = simplify(a);
    // The remaining kinds are rebuilt even with unchanged arguments, so the folding in their
    // makers runs once more.
    return rebuild(e, args);
}

} // namespace symcore
