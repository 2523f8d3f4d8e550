#pragma once

// Whether two accesses of one container may touch the same element in two different iterations
// of a loop. intersects answers true unless a proof of disjointness succeeds: first the
// structural one (a dimension both index with the same expression, built only of the
// induction variable and constants, strictly increasing in it), then isl (sets.h). An
// undecidable case, a symbol without an assumption included, answers "may intersect".
// maps_test.cpp holds the cases.

#include "symbolic/assumptions.h"

namespace velk {
namespace symbolic {
namespace maps {

// Affine in indvar with a coefficient whose lower bound is an integer above 0; the constant
// term does not matter.
bool is_monotonic_affine(const Expression& e, const Symbol& indvar, const AssumptionMap& assumptions);
// indvar**k with an integer k >= 1 and indvar known to be at least 0.
bool is_monotonic_pow(const Expression& e, const Symbol& indvar, const AssumptionMap& assumptions);
// The affine test, then the power test.
bool is_monotonic(const Expression& e, const Symbol& indvar, const AssumptionMap& assumptions);

// Some position holds the same expression on both sides, its symbols are indvar or marked
// constant in first_assumptions, and it is monotonic in indvar. second_assumptions is not read.
bool is_disjoint_monotonic(const Subset& first, const Subset& second, const Symbol& indvar,
                           const AssumptionMap& first_assumptions, const AssumptionMap& second_assumptions);

// False only when one of the two proofs shows that no element is touched in two different
// iterations.
bool intersects(const Subset& first, const Subset& second, const Symbol& indvar,
                const AssumptionMap& first_assumptions, const AssumptionMap& second_assumptions);

} // namespace maps
} // namespace symbolic
} // namespace velk
