#pragma once

#include <vector>

#include "ir/ordered_map.h"
#include "symbolic/symbolic.h"

namespace velk {

// Symbol to new value, in the order the symbols were first given; keys match by symbol
// equality. The edges of a state machine and the transitions of a structured sequence both
// carry one, and structuring hands the one to the other.
using Assignments = OrderedMap<symbolic::Symbol, symbolic::Expression, symcore::RCPBasicHash,
                               symcore::RCPBasicKeyEq>;

// The entries in the symbols' own order, for text and fault reports that should not depend on
// how the map was filled.
std::vector<const Assignments::value_type*> sorted_assignments(const Assignments& assignments);

// Substitutes `new_` for `old` in every value. When both are symbols, the entry of `old` (if
// any) becomes the entry of `new_`: in its place, or, when `new_` is assigned as well, in the
// place of that entry, whose value it replaces.
void replace_in_assignments(Assignments& assignments, const symbolic::Expression& old,
                            const symbolic::Expression& new_);

} // namespace velk
