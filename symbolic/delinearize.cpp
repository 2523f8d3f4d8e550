#include "symbolic/delinearize.h"

#include <algorithm>
#include <optional>

#include "symbolic/extreme_values.h"
#include "symbolic/polynomials.h"

namespace velk {
namespace symbolic {

namespace {

bool has_infinity(const Expression& e) { return !symcore::infinities(e).empty(); }

Expression negated(const Expression& e) { return symbolic::expand(symbolic::mul(symbolic::integer(-1), e)); }

// a >= b shown by folding, or else by the lower bound of a - b under the assumptions. The
// difference is bounded as a whole, so the symbols it shares with b cancel first.
bool proved_at_least(const Expression& a, long long b, const AssumptionMap& assumptions) {
    if (a.is_null() || has_infinity(a)) return false;
    const Expression bound = symbolic::integer(b);
    if (symbolic::is_true(symbolic::Ge(a, bound))) return true;
    const Expression lower = symbolic::minimum(a, {}, assumptions);
    return !lower.is_null() && symbolic::is_true(symbolic::Ge(lower, bound));
}

// A stride of at least 1: by its lower bound, or as a positive integer power of such a
// base (N**2, the row stride of a 3-D array), which the bounds do not follow.
bool proved_positive(const Expression& stride, const AssumptionMap& assumptions) {
    if (symcore::is_a<symcore::Pow>(*stride)) {
        const auto& power = symcore::down_cast<symcore::Pow>(*stride);
        return symcore::is_a<symcore::Integer>(*power.get_exp()) &&
               symcore::down_cast<symcore::Integer>(*power.get_exp()).as_int() >= 1 &&
               proved_positive(power.get_base(), assumptions);
    }
    return proved_at_least(symbolic::minimum(stride, {}, assumptions), 1, assumptions);
}

struct Candidate {
    Symbol symbol;
    Expression stride;     // the magnitude of the symbol's coefficient
    bool mirrored;         // the coefficient is -stride: the dimension counts down, -x + q
    std::size_t position;  // in the symbols' set order
};

// The total degree of a stride in its symbols: N*N and N*M have 2, N has 1, a number 0.
long long degree(const Expression& e) {
    if (symcore::is_a<symcore::Symbol>(*e)) return 1;
    if (symcore::is_a<symcore::Pow>(*e)) {
        const auto& power = symcore::down_cast<symcore::Pow>(*e);
        if (!symcore::is_a<symcore::Integer>(*power.get_exp())) return 0;
        return symcore::down_cast<symcore::Integer>(*power.get_exp()).as_int() * degree(power.get_base());
    }
    long long result = 0;
    for (const auto& arg : e->get_args()) {
        const long long d = degree(arg);
        result = symcore::is_a<symcore::Mul>(*e) ? result + d : std::max(result, d);
    }
    return result;
}

// Widest stride first: the higher degree (N*N and N*M before N before a number), then more
// symbols in the coefficient, then the larger number. Equal candidates keep the symbols' set
// order, so the split is the same in every run.
bool wider(const Candidate& a, const Candidate& b) {
    const long long da = degree(a.stride);
    const long long db = degree(b.stride);
    if (da != db) return da > db;
    const std::size_t na = symbolic::atoms(a.stride).size();
    const std::size_t nb = symbolic::atoms(b.stride).size();
    if (na != nb) return na > nb;
    const bool ia = symcore::is_a<symcore::Integer>(*a.stride);
    const bool ib = symcore::is_a<symcore::Integer>(*b.stride);
    if (ia && ib) {
        const auto& va = symcore::down_cast<symcore::Integer>(*a.stride).as_integer_class();
        const auto& vb = symcore::down_cast<symcore::Integer>(*b.stride).as_integer_class();
        if (!(va == vb)) return vb < va;
    }
    return a.position < b.position;
}

DelinearizedEntry unchanged(const Expression& e) { return {{e}, {}}; }

// e is x, or a sum of x and terms free of x: its coefficient in x is 1.
bool unit_in(const Expression& e, const Symbol& x) {
    if (symbolic::eq(e, x)) return true;
    if (!symcore::is_a<symcore::Add>(*e)) return false;
    bool found = false;
    for (const auto& term : e->get_args()) {
        if (symbolic::eq(term, x)) {
            if (found) return false;
            found = true;
        } else if (symbolic::atoms(term).count(x)) {
            return false;
        }
    }
    return found;
}

// y + c with y a symbol and c an integer: y and c; a null symbol otherwise.
std::pair<Symbol, Expression> shifted_symbol(const Expression& e) {
    if (symcore::is_a<symcore::Symbol>(*e)) return {symcore::rcp_static_cast<const symcore::Symbol>(e), symbolic::zero()};
    if (!symcore::is_a<symcore::Add>(*e) || e->get_args().size() != 2) return {};
    const auto& args = e->get_args();
    for (std::size_t k = 0; k < 2; ++k) {
        if (symcore::is_a<symcore::Symbol>(*args[k]) && symcore::is_a<symcore::Integer>(*args[1 - k])) {
            return {symcore::rcp_static_cast<const symcore::Symbol>(args[k]), args[1 - k]};
        }
    }
    return {};
}

// Finite bounds of x with the parameters kept. Each argument of a Min upper bound (Max lower
// bound) bounds x on its own, while the bound of the whole is only the loosest of them:
// j <= min(2^63 - 1, N - 1), the type's limit merged with the loop's bound, would give
// 2^63 - 1 and hide the N - 1 that the radix proof needs. An argument y + c, y a symbol that
// is no parameter, also gives the bounds of y shifted by c, so a bound through an enclosing
// loop's variable reaches that loop's own bound: j <= i <= N - 1 in a triangular nest.
constexpr int kMaxBoundChain = 4;

std::vector<Expression> bounds_of(const Symbol& x, bool upper, const SymbolSet& parameters,
                                  const AssumptionMap& assumptions, int chain = 0) {
    const auto extreme = [&](const Expression& e) {
        return upper ? symbolic::maximum(e, parameters, assumptions) : symbolic::minimum(e, parameters, assumptions);
    };
    std::vector<Expression> result;
    const Assumption& a = assumptions.at(x);
    const Expression own = upper ? a.upper_bound_deprecated() : a.lower_bound_deprecated();
    const bool bounded = !own.is_null() && !parameters.count(x);
    const bool several =
        bounded && (upper ? symcore::is_a<symcore::Min>(*own) : symcore::is_a<symcore::Max>(*own));
    for (const auto& e : several ? own->get_args() : symcore::vec_basic{bounded ? own : Expression(x)}) {
        const Expression b = extreme(e);
        if (!b.is_null() && !has_infinity(b)) result.push_back(b);
        if (!bounded || chain >= kMaxBoundChain) continue;
        const auto [y, shift] = shifted_symbol(e);
        if (y.is_null() || symbolic::eq(y, x) || parameters.count(y) || !assumptions.count(y)) continue;
        for (const Expression& through : bounds_of(y, upper, parameters, assumptions, chain + 1)) {
            result.push_back(symbolic::expand(symbolic::add(through, shift)));
        }
    }
    return result;
}

SymbolVec varying_symbols(const Expression& e, const AssumptionMap& assumptions) {
    SymbolVec varying;
    for (const auto& s : symbolic::atoms(e)) {
        const Assumption& a = assumptions.at(s);
        if (!a.constant() || !a.map().is_null()) varying.push_back(s);
    }
    return varying;
}

// Radix bounds: at each stride s_k the remainder R_k = sum over m > k of s_m * d_m lies in
// [0, s_k - 1]. Each dimension comes with every lower and upper bound known for it; the
// strides are at least 1, so each term is bounded through its dimension's bounds, and the
// first bound that proves a step is kept.
bool radix_exact(const std::vector<Expression>& strides, const std::vector<std::vector<Expression>>& lowers,
                 const std::vector<std::vector<Expression>>& uppers, const AssumptionMap& assumptions) {
    Expression lowest = symbolic::zero();
    Expression highest = symbolic::zero();
    for (std::size_t k = strides.size(); k-- > 1;) {
        const Expression& s = strides[k];
        bool proved = false;
        for (const Expression& lower : lowers[k]) {
            const Expression sum = symbolic::expand(symbolic::add(lowest, symbolic::mul(s, lower)));
            if (!proved_at_least(sum, 0, assumptions)) continue;
            lowest = sum;
            proved = true;
            break;
        }
        if (!proved) return false;
        proved = false;
        for (const Expression& upper : uppers[k]) {
            const Expression sum = symbolic::expand(symbolic::add(highest, symbolic::mul(s, upper)));
            const Expression room = symbolic::expand(symbolic::sub(strides[k - 1], sum));
            if (!proved_at_least(room, 1, assumptions)) continue;
            highest = sum;
            proved = true;
            break;
        }
        if (!proved) return false;
    }
    return true;
}

std::vector<Expression> shifted(std::vector<Expression> bounds, const Expression& shift) {
    for (auto& b : bounds) b = symbolic::expand(symbolic::add(b, shift));
    return bounds;
}

DelinearizedEntry split_entry(const Expression& e, const AssumptionMap& assumptions) {
    const SymbolVec varying = varying_symbols(e, assumptions);
    if (varying.empty()) return unchanged(e);
    // x plus terms without x has stride 1 in its only dimension: nothing below could split it.
    if (varying.size() == 1 && unit_in(e, varying.front())) return unchanged(e);

    const Polynomial p = symbolic::polynomial(e, varying);
    if (p.is_null()) return unchanged(e);
    AffineCoefficients coefficients = symbolic::affine_coefficients(p, varying);
    if (coefficients.empty()) return unchanged(e);

    Expression offset = coefficients.at(symbolic::constant_symbol());
    std::vector<Candidate> order;
    for (const auto& s : varying) {
        // A coefficient proved at most -1 is the stride of a mirrored dimension: a loop that
        // counts rows downwards, m*(n - 2 - i), walks stride m over n - 2 - i.
        const Expression c = coefficients.at(s);
        const bool mirrored = !proved_at_least(symbolic::minimum(c, {}, assumptions), 1, assumptions) &&
                              proved_at_least(symbolic::minimum(negated(c), {}, assumptions), 1, assumptions);
        order.push_back({s, mirrored ? negated(c) : c, mirrored, order.size()});
    }
    std::sort(order.begin(), order.end(), wider);

    // Each dimension is its symbol (negated when mirrored) plus the part of the offset that
    // its stride divides.
    DelinearizedEntry split;
    std::vector<Expression> quotients;
    for (const auto& [x, stride, mirrored, position] : order) {
        if (!proved_positive(stride, assumptions)) return unchanged(e);
        auto [quotient, remainder] = symbolic::polynomial_div(offset, stride);
        if (mirrored) {
            // The dimension's value q - x is at least 0: some upper bound u of x, taken with
            // the constants of q and the stride kept, has q - u >= 0.
            SymbolSet kept;
            for (const auto& a : symbolic::atoms(quotient)) kept.insert(a);
            for (const auto& a : symbolic::atoms(stride)) kept.insert(a);
            const std::vector<Expression> uppers = bounds_of(x, true, kept, assumptions);
            if (std::none_of(uppers.begin(), uppers.end(), [&](const Expression& u) {
                    return proved_at_least(symbolic::expand(symbolic::sub(quotient, u)), 0, assumptions);
                })) {
                return unchanged(e);
            }
        } else {
            const std::vector<Expression> lowers = bounds_of(x, false, {}, assumptions);
            if (std::none_of(lowers.begin(), lowers.end(),
                             [&](const Expression& b) { return proved_at_least(b, 0, assumptions); })) {
                return unchanged(e);
            }
        }
        offset = remainder;
        quotients.push_back(quotient);
        split.dimensions.push_back(symbolic::add(mirrored ? negated(x) : Expression(x), quotient));
        split.strides.push_back(stride);
    }
    if (!symbolic::eq(offset, symbolic::zero())) return unchanged(e);

    // Bounds of the dimensions keep the strides' symbols as parameters, so N - (N - 1) folds.
    SymbolSet parameters;
    for (const auto& s : split.strides) {
        for (const auto& a : symbolic::atoms(s)) parameters.insert(a);
    }
    const std::size_t n = order.size();
    // Bounds of dimension k: x's own, or for a mirrored -x the negated opposite bounds of x,
    // taken with the constants of its quotient kept as well; shifted by the quotient.
    const auto dimension_bounds = [&](std::size_t k, bool upper) {
        if (!order[k].mirrored) {
            return shifted(bounds_of(order[k].symbol, upper, parameters, assumptions), quotients[k]);
        }
        SymbolSet kept = parameters;
        for (const auto& a : symbolic::atoms(quotients[k])) kept.insert(a);
        std::vector<Expression> result = bounds_of(order[k].symbol, !upper, kept, assumptions);
        for (auto& b : result) b = negated(b);
        return shifted(std::move(result), quotients[k]);
    };
    std::vector<std::vector<Expression>> lowers, uppers;
    // The outermost dimension carries no remainder: its bounds are not needed.
    for (std::size_t k = 0; k < n; ++k) {
        lowers.push_back(k == 0 ? std::vector<Expression>{} : dimension_bounds(k, false));
        uppers.push_back(k == 0 ? std::vector<Expression>{} : dimension_bounds(k, true));
    }
    if (!radix_exact(split.strides, lowers, uppers, assumptions)) return unchanged(e);

    // A single dimension of stride 1 is the entry itself.
    if (n == 1 && symbolic::eq(split.strides[0], symbolic::one())) return unchanged(e);
    return split;
}

bool same_strides(const DelinearizedEntry& a, const DelinearizedEntry& b) {
    if (a.strides.size() != b.strides.size()) return false;
    for (std::size_t k = 0; k < a.strides.size(); ++k) {
        if (!symbolic::eq(a.strides[k], b.strides[k])) return false;
    }
    return true;
}

// e written along strides split elsewhere, widest first: each dimension the quotient of
// what the wider ones left, so N*i + i along [N, 1] is [i, i]. Accepted only when the
// remainders are exact as in split_entry and each dimension is a loop-varying symbol (or its
// negation) plus constants, or constants alone; empty otherwise.
std::optional<DelinearizedEntry> split_along(const Expression& e, const std::vector<Expression>& strides,
                                             const AssumptionMap& assumptions) {
    SymbolSet parameters;
    for (const auto& s : strides) {
        for (const auto& a : symbolic::atoms(s)) {
            // The strides come from the other side: this side must know their symbols too.
            if (!assumptions.count(a)) return std::nullopt;
            parameters.insert(a);
        }
    }
    DelinearizedEntry split{{}, strides};
    std::vector<std::vector<Expression>> lowers, uppers;
    Expression rest = e;
    for (const Expression& stride : strides) {
        auto [quotient, remainder] = symbolic::polynomial_div(rest, stride);
        rest = remainder;
        const SymbolVec varying = varying_symbols(quotient, assumptions);
        std::vector<Expression> lower{quotient}, upper{quotient};
        if (varying.size() > 1) return std::nullopt;
        if (varying.size() == 1) {
            const Symbol& x = varying.front();
            const bool mirrored = unit_in(negated(quotient), x);
            if (!mirrored && !unit_in(quotient, x)) return std::nullopt;
            // The quotient less its symbol: constants kept as parameters, like the strides.
            const Expression shift =
                symbolic::expand(mirrored ? symbolic::add(quotient, x) : symbolic::sub(quotient, x));
            SymbolSet kept = parameters;
            for (const auto& a : symbolic::atoms(shift)) kept.insert(a);
            lower = bounds_of(x, mirrored, kept, assumptions);
            upper = bounds_of(x, !mirrored, kept, assumptions);
            if (mirrored) {
                for (auto& b : lower) b = negated(b);
                for (auto& b : upper) b = negated(b);
            }
            lower = shifted(std::move(lower), shift);
            upper = shifted(std::move(upper), shift);
        }
        split.dimensions.push_back(quotient);
        lowers.push_back(std::move(lower));
        uppers.push_back(std::move(upper));
    }
    if (!symbolic::eq(rest, symbolic::zero()) || !radix_exact(strides, lowers, uppers, assumptions)) {
        return std::nullopt;
    }
    return split;
}

} // namespace

std::vector<DelinearizedEntry> delinearize_entries(const Subset& subset, const AssumptionMap& assumptions) {
    std::vector<DelinearizedEntry> entries;
    entries.reserve(subset.size());
    for (const auto& e : subset) entries.push_back(e.is_null() ? unchanged(e) : split_entry(e, assumptions));
    return entries;
}

Subset delinearize(const Subset& subset, const AssumptionMap& assumptions) {
    Subset result;
    for (const auto& entry : delinearize_entries(subset, assumptions)) {
        result.insert(result.end(), entry.dimensions.begin(), entry.dimensions.end());
    }
    return result;
}

std::pair<Subset, Subset> delinearize_pair(const Subset& first, const Subset& second,
                                           const AssumptionMap& first_assumptions,
                                           const AssumptionMap& second_assumptions) {
    if (first.size() != second.size()) return {first, second};
    const auto a = delinearize_entries(first, first_assumptions);
    const auto b = delinearize_entries(second, second_assumptions);
    std::pair<Subset, Subset> result;
    for (std::size_t k = 0; k < first.size(); ++k) {
        // Equal strides make the dimensions of both sides functions of the flat index, so
        // comparing them compares the flat indices; otherwise compare the flat indices.
        DelinearizedEntry ea = a[k];
        DelinearizedEntry eb = b[k];
        if (!same_strides(ea, eb) && !first[k].is_null() && !second[k].is_null()) {
            // The side that split finer lends its strides to the other, tried both ways when
            // both split alike: N*i + i is [i, i] beside N*i + j.
            const bool b_finer = eb.strides.size() > ea.strides.size();
            for (int attempt = 0; attempt < 2; ++attempt) {
                const bool onto_first = (attempt == 0) == b_finer;
                const DelinearizedEntry& from = onto_first ? eb : ea;
                if (from.strides.empty()) continue;
                const auto other = split_along(onto_first ? first[k] : second[k], from.strides,
                                               onto_first ? first_assumptions : second_assumptions);
                if (!other) continue;
                (onto_first ? ea : eb) = *other;
                break;
            }
        }
        const bool split = !ea.strides.empty() && same_strides(ea, eb);
        const Subset& da = split ? ea.dimensions : Subset{first[k]};
        const Subset& db = split ? eb.dimensions : Subset{second[k]};
        result.first.insert(result.first.end(), da.begin(), da.end());
        result.second.insert(result.second.end(), db.begin(), db.end());
    }
    return result;
}

} // namespace symbolic
} // namespace velk
