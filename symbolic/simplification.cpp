/*
 * Rewrites an expression according to the kind of its top node: relations, sums and three named
 * calls have rules here, and everything else is handed to the core. simplify picks the helper, and
 * the helpers for sums and zext_i64 call simplify again on the parts they build or unwrap, so the
 * rules nest. Nothing is kept between calls. A helper whose rule does not apply passes the
 * expression on to the core.
 */
#include "symbolic/simplification.h"

#include "symbolic/special_functions.h"

namespace velk {
namespace symbolic {

namespace {

Expression fallback(const Expression& e) { return symcore::simplify(e); }

bool is_integer(const Expression& e) { return symcore::is_a<symcore::Integer>(*e); }

// Value of an Integer node; throws "as_int: Integer larger than int" beyond 64 bits.
long long as_int(const Expression& e) { return symcore::down_cast<symcore::Integer>(*e).as_int(); }

// Rests on r + max(a, b) = max(r + a, r + b), applied to the first term that is itself a Max: n +
// max(1, m) becomes max(n + 1, n + m).
Expression simplify_max_in_sum(const Expression& e) {
    const symcore::vec_basic terms = e->get_args();
    std::size_t max_at = terms.size();
    for (std::size_t i = 0; i < terms.size(); ++i) {
        if (symcore::is_a<symcore::Max>(*terms[i])) {
            max_at = i;
            break;
        }
    }
    if (max_at == terms.size()) return fallback(e);

    symcore::vec_basic rest;
    for (std::size_t i = 0; i < terms.size(); ++i) {
        if (i != max_at) rest.push_back(terms[i]);
    }
    const Expression r = symcore::add(rest);
    symcore::vec_basic sums;
    // The other terms may hold a further maximum, so each sum is simplified again: in max(a, b) +
    // max(c, d) this step opens the first and the recursion the second.
    for (const auto& m : terms[max_at]->get_args()) sums.push_back(symbolic::simplify(symbolic::add(r, m)));
    return symcore::max(sums);
}

Expression simplify_idiv(const Expression& e, const Expression& a, const Expression& b) {
    // Has to come first, since the constant quotient below would divide by zero; idiv(5, 0)
    // therefore comes back unchanged.
    if (symbolic::eq(b, symbolic::zero())) return e;
    if (symcore::is_a<symcore::Mul>(*a) && is_integer(b)) {
        // Cancels a factor equal to the divisor, which is exact.
        Expression product = symbolic::one();
        // Only one equal factor may go, as the division happens once. idiv(4*n, 4) gives n, while
        // 8*n over 4 has no factor equal to 4 and goes to the core.
        bool dropped = false;
        for (const auto& factor : a->get_args()) {
            if (!dropped && symbolic::eq(factor, b)) {
                dropped = true;
            } else {
                product = symcore::mul(product, factor);
            }
        }
        return dropped ? product : fallback(e);
    }
    if (is_integer(a) && is_integer(b)) {
        // Computed without 64-bit overflow, so the minimum over -1 is 2^63, not a trap.
        return symcore::integer(symcore::integer_class(as_int(a)) / symcore::integer_class(as_int(b)));
    }
    return fallback(e);
}

Expression simplify_imod(const Expression& e, const Expression& a, const Expression& b) {
    if (is_integer(a) && is_integer(b)) {
        if (symbolic::eq(b, symbolic::zero())) return e;
        return symcore::integer(symcore::integer_class(as_int(a)) % symcore::integer_class(as_int(b)));
    }
    return fallback(e);
}

bool is_non_negative_integer(const Expression& e) { return is_integer(e) && as_int(e) >= 0; }

Expression simplify_zext(const Expression& e, const Expression& x) {
    const Expression s = symbolic::simplify(x);
    if (is_non_negative_integer(s)) return s;
    if (symcore::is_a<symcore::Max>(*s)) {
        // A maximum is at least as large as each of its arguments, so one non-negative integer
        // among them proves it non-negative and the extension can be dropped: zext_i64(max(0, n))
        // gives max(0, n).
        for (const auto& arg : s->get_args()) {
            if (is_non_negative_integer(arg)) return s;
        }
    }
    // Wraps the argument again only if simplifying changed it; otherwise the call is left to the
    // core.
    if (!symbolic::eq(s, x)) return zext_i64(s);
    return fallback(e);
}

} // namespace

Expression simplify(const Expression& e) {
    switch (e->get_type_code()) {
        case symcore::TypeID::StrictLessThan: {
            const auto& rel = symcore::down_cast<symcore::Relational>(*e);
            return symbolic::Lt(symbolic::simplify(rel.get_arg1()), symbolic::simplify(rel.get_arg2()));
        }
        case symcore::TypeID::LessThan: {
            const auto& rel = symcore::down_cast<symcore::Relational>(*e);
            return symbolic::Le(symbolic::simplify(rel.get_arg1()), symbolic::simplify(rel.get_arg2()));
        }
        case symcore::TypeID::Add:
            return simplify_max_in_sum(e);
        case symcore::TypeID::FunctionSymbol: {
            const auto& f = symcore::down_cast<symcore::FunctionSymbol>(*e);
            const auto& args = f.get_vec();
            // Calls read from text may carry any number of arguments.
            if (f.get_name() == "idiv" && args.size() == 2) return simplify_idiv(e, args[0], args[1]);
            if (f.get_name() == "imod" && args.size() == 2) return simplify_imod(e, args[0], args[1]);
            if (f.get_name() == "zext_i64" && args.size() == 1) return simplify_zext(e, args[0]);
            return fallback(e);
        }
        default:
            return fallback(e);
    }
}

} // namespace symbolic
} // namespace velk
