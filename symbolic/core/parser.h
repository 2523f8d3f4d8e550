#pragma once

// Reads expression text.
// Grammar: + - * / and ** or ^ (power, right-associative); unary - and +; parentheses;
// < <= > >= == != (one relation per level, lowest precedence); name(args...) with zero or
// more arguments; max/min (n-ary, flattened), And/Or/Not/Xor, True/False; abs, ceiling,
// truncate as their kinds; integers of any size (decimal only); decimals and exponent
// notation as doubles; identifiers of letters, digits, '_', '.', '$' and non-ASCII bytes.
// Every identifier is a symbol except `oo` (+infinity), `zoo` (complex infinity), `True` and
// `False`: no implicit products, no other built-in constants.
// Errors throw ParseError with a message naming the offending text.

#include <string>
#include <string_view>
#include <vector>

#include "symbolic/core/basic.h"

namespace symcore {

RCP<const Basic> parse(const std::string& text);

// A binary operation of the text (+ - * / % and the power, as '^') with an operand that is not
// a constant: one that C performs when the program runs, where an operation between constants
// alone is folded before, as C folds it. Its operands are as read, before the operation; the
// operations inside the arguments of a call (indices of an element) are not listed.
struct WrittenOperation {
    char op;
    RCP<const Basic> left;
    RCP<const Basic> right;
};

// Whether e holds numbers only (no symbol, no call).
bool is_constant(const Basic& e);

// What the reader makes of a name other than a symbol or function symbol of that name: one of
// its constants (oo, zoo, True, False) standing alone, or one of its functions (max, min, And,
// Or, Xor, Not, abs, fabs, ceiling, ceil, truncate, trunc, and idiv and imod, which '/' and
// '%' are read as). The parser reads these words from the same table.
enum class ReaderWord { None, Constant, Function };
ReaderWord reader_word(std::string_view name);

} // namespace symcore
