#include "analysis/proven_bounds.h"

#include "symbolic/extreme_values.h"
#include "symbolic/polynomials.h"

namespace velk::analysis {

bool proven_at_least(const symbolic::Expression& e, std::int64_t value,
                     const symbolic::AssumptionMap& assumptions) {
    if (e.is_null()) return false;
    const symbolic::SymbolSet none;
    const symbolic::Expression least = symbolic::integer(value);
    // Each family gives a valid lower bound, so any one of them deciding suffices.
    for (const symbolic::Expression& bound :
         {e, symbolic::minimum_new(e, none, assumptions, false),
          symbolic::minimum_new(e, none, assumptions, true),
          symbolic::minimum(e, none, assumptions)}) {
        if (!bound.is_null() && symbolic::is_true(symbolic::Le(least, bound))) return true;
    }
    return false;
}

namespace {

// Whether d >= 0. Bounds taken term by term lose that the terms share a symbol: m*(n - 2) - m
// is m*(n - 3), not at least 3 - m_max. So a difference that no bound decides is expanded and
// split into a symbol times a quotient when the symbol divides it, each side proven on its own.
bool proven_nonnegative(const symbolic::Expression& d, const symbolic::AssumptionMap& assumptions,
                        int factors_left) {
    if (proven_at_least(d, 0, assumptions)) return true;
    const symbolic::Expression expanded = symbolic::expand(d);
    if (proven_at_least(expanded, 0, assumptions)) return true;
    if (factors_left == 0) return false;
    for (const symbolic::Symbol& s : symbolic::atoms(expanded)) {
        const auto [quotient, remainder] = symbolic::polynomial_div(expanded, s);
        if (quotient.is_null() || remainder.is_null() ||
            !symbolic::eq(remainder, symbolic::zero())) {
            continue;
        }
        if (proven_at_least(s, 0, assumptions) &&
            proven_nonnegative(quotient, assumptions, factors_left - 1)) {
            return true;
        }
    }
    return false;
}

// Whether a is never below b.
bool never_below(const symbolic::Expression& a, const symbolic::Expression& b,
                 const symbolic::AssumptionMap& assumptions) {
    // A product of three sizes is the most an index of a kernel nest holds.
    return proven_nonnegative(symbolic::sub(a, b), assumptions, 3);
}

}  // namespace

bool proven_non_negative(const symbolic::Expression& e,
                         const symbolic::AssumptionMap& assumptions) {
    return !e.is_null() && proven_nonnegative(e, assumptions, 3);
}

symbolic::Expression fold_extrema(const symbolic::Expression& e,
                                  const symbolic::AssumptionMap& assumptions) {
    if (e.is_null()) return e;
    const bool is_min = symcore::is_a<symcore::Min>(*e);
    const bool is_max = symcore::is_a<symcore::Max>(*e);
    const bool is_add = symcore::is_a<symcore::Add>(*e);
    const bool is_mul = symcore::is_a<symcore::Mul>(*e);
    if (!is_min && !is_max && !is_add && !is_mul) return e;

    symcore::vec_basic args;
    for (const symbolic::Expression& arg : e->get_args()) {
        args.push_back(fold_extrema(arg, assumptions));
    }
    if (is_add || is_mul) {
        symbolic::Expression result = is_add ? symbolic::zero() : symbolic::one();
        for (const symbolic::Expression& arg : args) {
            result = is_add ? symbolic::add(result, arg) : symbolic::mul(result, arg);
        }
        return result;
    }
    // An argument goes when a kept one is proven at least as extreme; the first of equal ones
    // stays.
    symcore::vec_basic kept;
    for (const symbolic::Expression& arg : args) {
        const auto beats = [&](const symbolic::Expression& a, const symbolic::Expression& b) {
            return is_min ? never_below(b, a, assumptions) : never_below(a, b, assumptions);
        };
        bool dominated = false;
        for (const symbolic::Expression& other : kept) dominated = dominated || beats(other, arg);
        if (dominated) continue;
        std::erase_if(kept, [&](const symbolic::Expression& other) { return beats(arg, other); });
        kept.push_back(arg);
    }
    return is_min ? symcore::min(kept) : symcore::max(kept);
}

}  // namespace velk::analysis
