#pragma once

// Loop-update series: whether an induction variable's update (its next value written in its
// current value, as i + 1 or 2*i + 3) walks upward, and whether it visits every integer.
//
// Contiguity needs the coefficient and the step to be exactly 1, not merely at least 1: with
// only a lower bound, i + N would count as contiguous for every N >= 1 and a caller reading
// the step would take i*M - 1 for i - 1. Monotonicity needs positive lower bounds only.
// series_test.cpp pins both.

#include <tuple>

#include "symbolic/assumptions.h"

namespace velk {
namespace symbolic {
namespace series {

// (exact, coefficient, step) of an update affine in indvar: exact is true when both the
// coefficient of indvar and the constant step have equal integer lower and upper bounds under
// the assumptions; the numbers are then those Integers, otherwise both are 0.
std::tuple<bool, Expression, Expression> affine_int_coeffs(const Expression& update, const Symbol& indvar,
                                                           const AssumptionMap& assumptions);

// Affine in indvar with coefficient and step whose integer lower bounds are both above 0.
bool is_monotonic_affine(const Expression& update, const Symbol& indvar, const AssumptionMap& assumptions);
// indvar**k with an integer k >= 1 and indvar known to be at least 0.
bool is_monotonic_pow(const Expression& update, const Symbol& indvar, const AssumptionMap& assumptions);
// The affine test, then the power test.
bool is_monotonic(const Expression& update, const Symbol& indvar, const AssumptionMap& assumptions);

// Exactly indvar + 1.
bool is_contiguous_affine(const Expression& update, const Symbol& indvar, const AssumptionMap& assumptions);
bool is_contiguous(const Expression& update, const Symbol& indvar, const AssumptionMap& assumptions);

} // namespace series
} // namespace symbolic
} // namespace velk
