#pragma once

// Generated code computes a loop's start and update in 64 bits and stores them into the
// induction variable: into a narrower or unsigned one that is a conversion, which wraps where
// the value leaves the variable's type (an Int32 i < n with an Int64 n past 2^31 goes on at
// -2^31). The analyses take the loop as counting from its start up to its bound only where
// that conversion is proven to keep every value.

#include "ir/function.h"
#include "symbolic/assumptions.h"

namespace velk {

namespace structured_control_flow {
class StructuredLoop;
}  // namespace structured_control_flow

namespace analysis {

// Whether the loop's start and its update of every value the condition lets through (for an
// increasing update: the update of the condition's upper bound) lie within the induction
// variable's type, under the assumptions (declared ones included). Always true for an Int64
// or 128-bit variable, which holds every value the 64-bit arithmetic gives, and for a symbol
// that is no scalar container.
bool update_stays_in_type(const Function& function,
                          const structured_control_flow::StructuredLoop& loop,
                          const symbolic::AssumptionMap& assumptions);

}  // namespace analysis
}  // namespace velk
