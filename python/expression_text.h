#pragma once

#include <string>

#include "symbolic/symbolic.h"

namespace velk::python {

// The one reader of expression text coming from Python: parse, simplify, then expand fully,
// so every stored expression has one normal form whatever way the front end spelled it.
symbolic::Expression parse_expression(const std::string& text);

// Comma-separated indices. Commas inside parentheses split too: the front end writes one
// index per piece. A trailing comma adds no piece; the empty text is the empty subset.
symbolic::Subset parse_subset_text(const std::string& text);

} // namespace velk::python
