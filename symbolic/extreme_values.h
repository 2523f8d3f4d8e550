#pragma once

// Symbolic lower and upper bounds of an index expression under the assumptions of a scope.
// Only integers, infinities and the given parameter symbols remain in a bound; an empty
// Expression means no bound. Nothing here throws for any expression or assumption content.
//
// Two families differ only in where a symbol's own bound comes from: minimum/maximum read the
// single legacy bounds (and let infinities through as their own bounds); minimum_new and
// maximum_new read either the tight bounds (tight = true) or the whole bound sets, and give no
// bound for infinities. An upper bound of a Min is the least upper bound among its arguments
// that have one, a lower bound of a Max the greatest lower bound among them; a lower bound of a
// Min (upper of a Max) is the least lower (greatest upper) bound of all arguments. Products
// are bounded through the corners of their factors' intervals.
//
// Recursion ends at MAX_DEPTH levels and, on cyclic assumptions (x >= y + z, y >= x), as soon
// as a (symbol, direction) pair comes back on the current path: that part has no bound.
// extreme_values_test.cpp pins the cycle with an unbounded depth.

#include <cstdint>

#include "symbolic/assumptions.h"

namespace velk {
namespace symbolic {

// A call deeper than this answers no bound (depth 100 itself is still evaluated).
extern std::uint64_t MAX_DEPTH;

// Legacy family: Assumption::lower_bound_deprecated / upper_bound_deprecated.
Expression minimum(const Expression& e, const SymbolSet& parameters, const AssumptionMap& assumptions,
                   std::uint64_t depth);
Expression minimum(const Expression& e, const SymbolSet& parameters, const AssumptionMap& assumptions);
Expression maximum(const Expression& e, const SymbolSet& parameters, const AssumptionMap& assumptions,
                   std::uint64_t depth);
Expression maximum(const Expression& e, const SymbolSet& parameters, const AssumptionMap& assumptions);

// Set family: tight bounds when tight is set, otherwise the greatest lower (least upper) bound
// of the members of the bound set that have one.
Expression minimum_new(const Expression& e, const SymbolSet& parameters, const AssumptionMap& assumptions,
                       std::uint64_t depth, bool tight);
Expression minimum_new(const Expression& e, const SymbolSet& parameters, const AssumptionMap& assumptions,
                       bool tight);
Expression maximum_new(const Expression& e, const SymbolSet& parameters, const AssumptionMap& assumptions,
                       std::uint64_t depth, bool tight);
Expression maximum_new(const Expression& e, const SymbolSet& parameters, const AssumptionMap& assumptions,
                       bool tight);

} // namespace symbolic
} // namespace velk
