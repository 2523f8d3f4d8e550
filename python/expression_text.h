#pragma once

#include <string>
#include <vector>

#include "ir/function.h"
#include "symbolic/core/parser.h"
#include "symbolic/symbolic.h"

namespace velk::python {

// The one reader of expression text coming from Python: parse, simplify, then expand fully,
// so every stored expression has one normal form whatever way the front end spelled it. The
// text is C: a division of two integer values of the function (integer containers, elements
// of integer arrays, integer literals) truncates toward zero and "%" is its remainder, so
// both are read as "idiv" and "imod" rather than as exact fractions; "^" is a power, as "**"
// is, not C's exclusive or. Assignments read their values as C instead (assignment_value.h).
symbolic::Expression parse_expression(const std::string& text, const Function& function);

// Comma-separated indices. Commas inside parentheses split too: the front end writes one
// index per piece. A trailing comma adds no piece; the empty text is the empty subset.
symbolic::Subset parse_subset_text(const std::string& text, const Function& function);

} // namespace velk::python
