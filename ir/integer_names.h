#pragma once

// Which names of a function hold integers, for the questions of symbolic/core/integer_valued.h:
// the expression reader asks it before it reads "/" as C's truncating division, the printers
// before they spell an absolute value as an integer one.

#include "ir/function.h"
#include "symbolic/core/integer_valued.h"

namespace velk {

// A name holds integers when it names a container whose scalar, or the innermost element
// behind it, is of an integer kind. Any other name (no container, floating point, a
// structure) does not. The function must outlive the result.
symcore::IntegerNames integer_names(const Function& function);

// symcore::is_integer_valued with the names of the function.
bool is_integer_valued(const symbolic::Expression& value, const Function& function);

} // namespace velk
