#pragma once

// Reads expression text.
// Grammar: + - * / and ** or ^ (power, right-associative); unary - and +; parentheses;
// < <= > >= == != (one relation per level, lowest precedence); name(args...) with zero or
// more arguments; max/min (n-ary, flattened), And/Or/Not/Xor, True/False; abs, ceiling,
// truncate as their kinds; integers of any size (decimal only); decimals and exponent
// notation as doubles; identifiers of letters, digits, '_', '.', '$' and non-ASCII bytes.
// Every identifier is a symbol except `oo` (+infinity) and `zoo` (complex infinity): no
// implicit products, no other built-in constants.
// Errors throw ParseError with a message naming the offending text.

#include <string>

#include "symbolic/core/basic.h"

namespace symcore {

RCP<const Basic> parse(const std::string& text);

} // namespace symcore
