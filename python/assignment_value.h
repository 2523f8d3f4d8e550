#pragma once

#include <string>
#include <vector>

#include "ir/data_flow/tasklet_code.h"
#include "ir/function.h"
#include "python/py_structured_velk_builder.h"
#include "types/primitive_type.h"

namespace velk::python {

// The one operation an assignment's value text computes, read as C reads it: each integer
// literal has the type C gives it (int, long long, or unsigned long long beyond), each
// operation is computed in the type of C's usual arithmetic conversions, and operations
// between literals are folded as C folds them (each converted to the operation's type
// first; unsigned values wrap). A floating-point literal beside a floating-point operand
// takes that operand's type where it holds the value, as NumPy's Python floats do (Float
// stays Float).
//
// What is left must be one tasklet: a copy, a negation, or one binary operation on
// containers, elements and constants. Rewrites that C computes to the same bits are made
// (-a + b as b - a, -a / c as a / -c where the negation cannot wrap, chains of integer
// sums or products with constants in one type, and floating-point scalings up by powers
// of two); anything else throws std::runtime_error "Unsupported assignment expression: "
// followed by the text ("Only binary add/sub supported" and "Only binary mul supported"
// for chains of three or more operands).
struct AssignmentOperation {
    data_flow::TaskletCode code;
    std::vector<AssignmentOperand> operands;
    // The type of each operand that is a literal (the operation's type, or for a copy the
    // target's element type: the literal holds the value C converts to it).
    std::vector<types::PrimitiveType> literal_types;
};

// target_type is the primitive type of the target's elements; a Void target (not a scalar)
// admits copies of containers only.
AssignmentOperation read_assignment_value(const std::string& value, const Function& function,
                                          types::PrimitiveType target_type);

} // namespace velk::python
