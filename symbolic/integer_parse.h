#pragma once

// Reading expression text whose names have types: C's "/" of two integers truncates toward
// zero, which the core's exact rationals do not, so such a division is read as "idiv" (and
// "%" as "imod") where parse would give a product with a rational.

#include <string>
#include <vector>

#include "symbolic/core/integer_valued.h"
#include "symbolic/core/parser.h"
#include "symbolic/symbolic.h"

namespace velk {
namespace symbolic {

// parse, with integer_names telling which symbols (and which names called as name(...)) hold
// integers; the words true and false read as the integers 1 and 0.
Expression parse(const std::string& text, const symcore::IntegerNames& integer_names);

} // namespace symbolic
} // namespace velk
