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

}  // namespace velk::analysis
