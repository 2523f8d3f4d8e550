#pragma once

// The condition the module's begin_for gives a loop whose step has no known sign, so that it
// runs as range(init, end, step) would: (0 < step and i < end) or (step < 0 and i > end).
// Analyses and rewrites must leave such a loop a For that keeps its iterations.

#include "symbolic/symbolic.h"

namespace velk::test_support {

inline symbolic::Condition either_sign_condition(const symbolic::Expression& indvar,
                                                 const symbolic::Expression& end,
                                                 const symbolic::Expression& step) {
    const symbolic::Expression zero = symbolic::zero();
    return symbolic::Or(symbolic::And(symbolic::Lt(zero, step), symbolic::Lt(indvar, end)),
                        symbolic::And(symbolic::Lt(step, zero), symbolic::Gt(indvar, end)));
}

}  // namespace velk::test_support
