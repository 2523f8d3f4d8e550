#pragma once

#include <cstdint>

#include "symbolic/assumptions.h"
#include "symbolic/symbolic.h"

namespace velk::analysis {

// Whether e >= value follows from the assumptions: some lower bound of e (its own value, or the
// bound from the bound sets, the tight bounds or the legacy single bounds) is a number at least
// value. False for an empty handle and whenever no bound decides it.
bool proven_at_least(const symbolic::Expression& e, std::int64_t value,
                     const symbolic::AssumptionMap& assumptions);

// Whether e >= 0 follows from the assumptions, also where that shows only once e is expanded
// and split into a symbol times a quotient (n*n, m*(n - 2) - m), up to three such splits.
bool proven_non_negative(const symbolic::Expression& e,
                         const symbolic::AssumptionMap& assumptions);

// e without the Min and Max arguments that another argument of the same Min or Max is proven
// never to beat under the assumptions: with m >= 1 and n >= 1, min(0, m*(n - 1)) is 0. Equal
// to e wherever the assumptions hold, and only there.
symbolic::Expression fold_extrema(const symbolic::Expression& e,
                                  const symbolic::AssumptionMap& assumptions);

}  // namespace velk::analysis
