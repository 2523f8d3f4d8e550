/*
 * Decides whether two index lists may meet in different iterations of a loop, trying a structural
 * proof before asking isl. The monotonic tests feed is_disjoint_monotonic, and when that finds no
 * proof, intersects hands the case on to isl. A false from the monotonic and disjointness tests
 * here therefore means not proven, rather than the opposite.
 */
#include "symbolic/maps.h"

#include "symbolic/extreme_values.h"
#include "symbolic/polynomials.h"
#include "symbolic/series.h"
#include "symbolic/sets.h"

namespace velk {
namespace symbolic {
namespace maps {

bool is_monotonic_affine(const Expression& e, const Symbol& indvar, const AssumptionMap& assumptions) {
    const SymbolVec list{indvar};
    const Polynomial p = symbolic::polynomial(e, list);
    if (p.is_null()) return false;
    const AffineCoefficients coefficients = symbolic::affine_coefficients(p, list);
    if (coefficients.empty()) return false;
    // With no parameters allowed, the bound can only be a number or an infinity: in 4*i + N the
    // coefficient 4 passes, while in M*i the assumptions must put M at 1 or more.
    const Expression lower = symbolic::minimum(coefficients.at(indvar), {}, assumptions);
    if (lower.is_null() || !symcore::is_a<symcore::Integer>(*lower)) return false;
    try {
        return symcore::down_cast<symcore::Integer>(*lower).as_int() > 0;
    } catch (const symcore::SymbolicException&) {
        return false;  // beyond 64 bits
    }
}

bool is_monotonic_pow(const Expression& e, const Symbol& indvar, const AssumptionMap& assumptions) {
    return series::is_monotonic_pow(e, indvar, assumptions);
}

bool is_monotonic(const Expression& e, const Symbol& indvar, const AssumptionMap& assumptions) {
    return is_monotonic_affine(e, indvar, assumptions) || is_monotonic_pow(e, indvar, assumptions);
}

bool is_disjoint_monotonic(const Subset& first, const Subset& second, const Symbol& indvar,
                           const AssumptionMap& first_assumptions, const AssumptionMap& second_assumptions) {
    // Positions past the end of the shorter list are ignored. One proven dimension is enough: with
    // 2*i + N on both sides, iterations 3 and 4 give 6 + N and 8 + N.
    for (std::size_t k = 0; k < first.size() && k < second.size(); ++k) {
        const Expression& e = first[k];
        if (e.is_null() || second[k].is_null() || !symbolic::eq(e, second[k])) continue;
        bool passes = true;
        for (const auto& s : symbolic::atoms(e)) {
            if (s->get_name() == indvar->get_name()) continue;
            const auto it = first_assumptions.find(s);
            // Without an assumption nothing says the symbol stays put: no proof here.
            if (it == first_assumptions.end()) return false;
            // A varying symbol rules out only this dimension, so a later one may still give the
            // proof, whereas a missing assumption ends the whole search.
            if (!it->second.constant()) {
                passes = false;
                break;
            }
        }
        if (passes && is_monotonic(e, indvar, first_assumptions)) return true;
    }
    return false;
}

bool intersects(const Subset& first, const Subset& second, const Symbol& indvar,
                const AssumptionMap& first_assumptions, const AssumptionMap& second_assumptions) {
    if (is_disjoint_monotonic(first, second, indvar, first_assumptions, second_assumptions)) return false;
    return !is_disjoint_isl(first, second, indvar, first_assumptions, second_assumptions);
}

} // namespace maps
} // namespace symbolic
} // namespace velk
