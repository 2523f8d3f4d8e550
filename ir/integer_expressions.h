#pragma once

// The expressions generated code computes as integers: loop headers (variable, start, step,
// bound), transitions, memlet indices, array sizes and library-node parameters. The analyses
// read them as mathematical integers; C computes the same only when every symbol holds an
// integer, every number is one, and nothing is divided by zero. A pointer in a bound compares
// the counter with an address, a step of 0.5 prints "i = 0.5 + i", which never advances, and
// idiv(n, 0) divides by zero in the kernel. The builder, the document reader and validate()
// all ask these functions, so each refuses what the others refuse, with the same message.
// Tests: tests/ir/integer_expressions_test.cpp, tests/python/test_validate.py.

#include <string>

#include "symbolic/symbolic.h"

namespace velk {

class Function;

// What no integer position may hold, whatever the function: a number that is no integer (a
// fraction, a floating-point value, an infinity, NaN, a power with a negative exponent) or a
// division or remainder by the literal zero. Throws InvalidVELKException "Non-integer value
// in <where>: 1/2" or "Division by zero in <where>: idiv(n, 0)".
void check_integer_values(const symbolic::Expression& expression, const std::string& where);

// check_integer_values, then every symbol of the expression: one that is a container must be
// a scalar of an integer kind (or a reference to one). The GPU index symbols are integers;
// a symbol that names nothing is left to check_known_symbols. Throws InvalidVELKException
// "Symbol A in <where> is not an integer: Pointer(Scalar(Double))".
void check_integer_expression(const Function& function, const symbolic::Expression& expression,
                              const std::string& where);

// A condition that may compare floating-point values (an if-else case, a while loop's exit
// test): only a division by the literal zero and a symbol that holds no number (an array, a
// structure, a function, or a pointer other than one side of a relation between two
// addresses, as p == q or p != null) are refused: "Symbol A in <where> is not a number: ...".
void check_condition_operands(const Function& function, const symbolic::Expression& condition,
                              const std::string& where);

} // namespace velk
