#pragma once

// The rule of every type generated code spells, wherever it stands: a container, the return
// type, a structure member, a memlet's base type (a cast), a constant, a constant return,
// and every element, pointee and parameter type inside them. A structure type's name is
// printed as it stands, so it follows the structure-name rule and names a definition of the
// function; an array's count is an integer expression (ir/integer_expressions.h) whose
// constant value is neither negative nor so large that compilers refuse the array.
// Tests: tests/ir/type_rule_test.cpp, tests/python/test_validate.py.

#include <string>

#include "types/type.h"

namespace velk {

class Function;

// The largest byte size of an array whose counts are constants, as compilers take it: its
// size in bits must fit in 64 bits.
inline constexpr unsigned long long max_array_bytes = (1ULL << 61) - 1;

// What can be told without the function, for the builder and the document reader: structure
// names ("Structure name <name> in <where> <problem>", the problems of structure_name_problem;
// "Structure name in <where> is empty") and the numbers of array counts ("Array size in
// <where> is negative: -4", "Array size in <where> is too large: 288230376151711744 elements
// of 8 bytes", and check_integer_values with the place "the array size in <where>"). Throws
// InvalidVELKException.
void check_type_form(const types::IType& type, const std::string& where);

// check_type_form, then what needs the function: every structure type names one of its
// definitions ("Structure S in <where> is not defined"), and array counts and allocation
// sizes pass check_integer_expression. Members of the definitions are the definitions' own.
void check_type(const Function& function, const types::IType& type, const std::string& where);

} // namespace velk
