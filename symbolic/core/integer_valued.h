#pragma once

// Whether an expression denotes an integer whatever its symbols hold. The core's arithmetic is
// exact rational arithmetic, so only the caller knows which names hold integers (containers of
// an integer type, arrays of integer elements); the parser asks this before it reads a
// division as C's truncating one.

#include <functional>
#include <string>
#include <vector>

#include "symbolic/core/basic.h"

namespace symcore {

// Answers for a symbol's name, and for the name of a call name(...) (an element of an array).
using IntegerNames = std::function<bool(const std::string&)>;

// Integers; symbols and calls the names call integers; "idiv", "imod", "iabs", "zext_i64" and
// "trunc_i32" calls; sums, products, minima, maxima and absolute values of such; such a base
// to a non-negative integer power. Anything else (doubles, rationals, relations) is not.
bool is_integer_valued(const Basic& e, const IntegerNames& integer_names);

// parse (parser.h) with a division of two integer-valued sides read as C's truncating one:
// "idiv", folded for two integers and a divisor that is not 0. "n/2" is then idiv(n, 2) for
// an integer n, and still (1/2)*n for any other n.
RCP<const Basic> parse(const std::string& text, const IntegerNames& integer_names);

// The same, listing the operations the text performs at run time (parser.h), left to right as
// C evaluates them.
struct WrittenOperation;
RCP<const Basic> parse(const std::string& text, const IntegerNames& integer_names,
                       std::vector<WrittenOperation>& operations);

} // namespace symcore
