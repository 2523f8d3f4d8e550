/*
 * Decides how a loop variable moves from its update expression. The affine tests split the update
 * into a coefficient and a constant term, then bound each part under the caller's assumptions.
 * Monotonicity is settled by lower bounds alone, while contiguity goes through affine_int_coeffs,
 * which needs both bounds to agree. No state is kept between calls, and whatever cannot be shown
 * ends as false.
 */
#include "symbolic/series.h"

#include <optional>
#include <utility>

#include "symbolic/extreme_values.h"
#include "symbolic/polynomials.h"

namespace velk {
namespace symbolic {
namespace series {

namespace {

// (coefficient of indvar, constant term) when the update is affine in indvar.
std::optional<std::pair<Expression, Expression>> affine_parts(const Expression& update, const Symbol& indvar) {
    // The induction variable is the sole generator, so other symbols stay inside the coefficients:
    // i + N splits into (1, N) and i*M - 1 into (M, -1).
    const SymbolVec list{indvar};
    const Polynomial p = symbolic::polynomial(update, list);
    if (p.is_null()) return std::nullopt;
    const AffineCoefficients coefficients = symbolic::affine_coefficients(p, list);
    // An empty map means a degree above 1, as in i*i. Otherwise both keys were filled in, with 0
    // where no term occurs, so the at() calls below find them.
    if (coefficients.empty()) return std::nullopt;
    return std::make_pair(coefficients.at(indvar), coefficients.at(symbolic::constant_symbol()));
}

bool is_integer(const Expression& e) { return !e.is_null() && symcore::is_a<symcore::Integer>(*e); }

// The value of an Integer that fits 64 bits.
std::optional<long long> as_int(const Expression& e) {
    // Callers test is_integer first, because the cast relies on e being an Integer.
    try {
        return symcore::down_cast<symcore::Integer>(*e).as_int();
    } catch (const symcore::SymbolicException&) {
        return std::nullopt;
    }
}

// The integer lower bound of e, when it has one that fits 64 bits.
std::optional<long long> integer_lower_bound(const Expression& e, const AssumptionMap& assumptions) {
    const Expression lower = symbolic::minimum(e, {}, assumptions);
    if (!is_integer(lower)) return std::nullopt;
    return as_int(lower);
}

// e's value when its lower and upper bounds are the same Integer.
Expression exact_integer(const Expression& e, const AssumptionMap& assumptions) {
    const Expression lower = symbolic::minimum(e, {}, assumptions);
    if (!is_integer(lower)) return Expression();
    const Expression upper = symbolic::maximum(e, {}, assumptions);
    if (!is_integer(upper) || !symbolic::eq(lower, upper)) return Expression();
    return lower;
}

} // namespace

std::tuple<bool, Expression, Expression> affine_int_coeffs(const Expression& update, const Symbol& indvar,
                                                           const AssumptionMap& assumptions) {
    const auto none = std::make_tuple(false, symbolic::zero(), symbolic::zero());
    const auto parts = affine_parts(update, indvar);
    if (!parts) return none;
    const Expression coefficient = exact_integer(parts->first, assumptions);
    if (coefficient.is_null()) return none;
    const Expression step = exact_integer(parts->second, assumptions);
    if (step.is_null()) return none;
    return std::make_tuple(true, coefficient, step);
}

bool is_monotonic_affine(const Expression& update, const Symbol& indvar, const AssumptionMap& assumptions) {
    const auto parts = affine_parts(update, indvar);
    if (!parts) return false;
    // i + N with N >= 1 has the lower bounds 1 and 1 and passes, while i + 0 fails on its step and
    // -i + 5 on its coefficient.
    const auto coefficient = integer_lower_bound(parts->first, assumptions);
    if (!coefficient || *coefficient <= 0) return false;
    const auto step = integer_lower_bound(parts->second, assumptions);
    return step && *step > 0;
}

bool is_monotonic_pow(const Expression& update, const Symbol& indvar, const AssumptionMap& assumptions) {
    if (update.is_null() || !symcore::is_a<symcore::Pow>(*update)) return false;
    const auto& power = symcore::down_cast<symcore::Pow>(*update);
    // The base has to be indvar itself: (i + 1)**2 is refused here.
    if (!is_integer(power.get_exp()) || !symcore::is_a<symcore::Symbol>(*power.get_base()) ||
        !symbolic::eq(power.get_base(), indvar)) {
        return false;
    }
    const auto exponent = as_int(power.get_exp());
    if (!exponent || *exponent < 1) return false;
    // Unlike in the affine test, this bound need not be an Integer; it only has to compare as at
    // least 0.
    const Expression lower = symbolic::minimum(power.get_base(), {}, assumptions);
    return !lower.is_null() && symbolic::is_true(symbolic::Ge(lower, symbolic::zero()));
}

bool is_monotonic(const Expression& update, const Symbol& indvar, const AssumptionMap& assumptions) {
    // The power test picks up updates such as i**2, which affine_parts rejects for their degree.
    return is_monotonic_affine(update, indvar, assumptions) || is_monotonic_pow(update, indvar, assumptions);
}

bool is_contiguous_affine(const Expression& update, const Symbol& indvar, const AssumptionMap& assumptions) {
    // 2*i + 1 is exact with (2, 1) and fails on the coefficient; i + N with N between 1 and 8 is
    // not exact at all.
    const auto [exact, coefficient, step] = affine_int_coeffs(update, indvar, assumptions);
    return exact && symbolic::eq(coefficient, symbolic::one()) && symbolic::eq(step, symbolic::one());
}

bool is_contiguous(const Expression& update, const Symbol& indvar, const AssumptionMap& assumptions) {
    return is_contiguous_affine(update, indvar, assumptions);
}

} // namespace series
} // namespace symbolic
} // namespace velk
