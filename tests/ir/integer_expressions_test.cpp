/*
 * Checks the two validators for symbolic expressions: one for places that need an integer, one for
 * the operands of conditions. Both look up the symbols of an expression in a function that holds
 * one container of each kind. Each case table pairs an expression with the exact error text, where
 * an empty text means that the expression is accepted.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ir/function_fixture.h"
#include "ir/integer_expressions.h"
#include "support/expect_error.h"
#include "symbolic/special_functions.h"
#include "types/pointer.h"
#include "types/reference.h"
#include "types/scalar.h"
#include "types/structure.h"

namespace velk {
namespace {

using symbolic::symbol;
using test_support::error_of;
using test_support::TestFunction;
using types::PrimitiveType;
using types::Scalar;

// n Int64, u UInt8, flag Bool, r a reference to an Int32, x Double, A a pointer to Double,
// s a structure.
void add_every_kind(TestFunction& f) {
    f.add_argument("n", Scalar(PrimitiveType::Int64));
    f.add_argument("u", Scalar(PrimitiveType::UInt8));
    f.add_argument("flag", Scalar(PrimitiveType::Bool));
    f.add_transient("r", codegen::Reference(Scalar(PrimitiveType::Int32)));
    f.add_argument("x", Scalar(PrimitiveType::Double));
    f.add_argument("A", types::Pointer(Scalar(PrimitiveType::Double)));
    // Registers the structure that the transient s below refers to by name.
    f.add_structure("S");
    f.add_transient("s", types::Structure("S"));
}

// One expression with its verdict. The message is compared whole, so it also fixes which part of
// the expression gets the blame.
struct Case {
    const char* name;
    symbolic::Expression expression;
    std::string message;  // empty: accepted
};

// Integers of any width, Bool and references to integers pass, and so does a name the function
// does not know. Values are judged by kind and not by size: 10.0 is refused although it is whole.
// The message names only the offending part, so n + 1/2 reports 1/2, and n to the power -1 reports
// 1/n.
TEST(IntegerExpressions, IntegerPositionsTakeIntegersOnly) {
    const auto n = symbol("n");
    const auto zero = symbolic::zero();
    const std::vector<Case> cases = {
        {"integer symbols of every width",
         symbolic::add(symbolic::mul(n, symbol("u")), symbol("flag")), ""},
        {"a reference to an integer", symbolic::add(symbol("r"), symbolic::one()), ""},
        {"C's division and remainder", symbolic::add(symbolic::div(n, symbolic::integer(2)),
                                                     symbolic::mod(n, symbolic::integer(3))), ""},
        {"a power", symcore::pow(n, symbolic::integer(2)), ""},
        {"a GPU index", symbolic::threadIdx_x(), ""},
        {"a name of no container", symbol("elsewhere"), ""},
        {"a pointer", symbolic::add(symbol("A"), symbolic::one()),
         "Symbol A in here is not an integer: Pointer(Scalar(Double))"},
        {"a floating-point scalar", symbol("x"),
         "Symbol x in here is not an integer: Scalar(Double)"},
        {"a structure", symbol("s"), "Symbol s in here is not an integer: Structure(S)"},
        {"a fraction", symbolic::add(n, symcore::rational(1, 2)), "Non-integer value in here: 1/2"},
        {"a floating-point number", symbolic::mul(n, symcore::real_double(0.5)),
         "Non-integer value in here: 0.5"},
        {"a whole floating-point number", symcore::real_double(10.0),
         "Non-integer value in here: 10.0"},
        {"a negative power", symcore::pow(n, symbolic::integer(-1)),
         "Non-integer value in here: 1/n"},
        {"an infinity", symcore::infinity(), "Non-integer value in here: oo"},
        {"a division by zero", symbolic::add(symbolic::div(n, zero), symbolic::one()),
         "Division by zero in here: idiv(n, 0)"},
        {"a remainder by zero", symcore::function_symbol("imod", {n, zero}),
         "Division by zero in here: imod(n, 0)"},
        {"an exact division by zero", symcore::complex_infinity(), "Division by zero in here: zoo"},
    };
    // The cases mention containers by symbol name alone, so they can be built before the function
    // exists. The types come into play when the check runs.
    TestFunction f;
    add_every_kind(f);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The last argument, "here", describes the place being checked and reappears in the
        // messages as "in here".
        EXPECT_EQ(error_of([&] { check_integer_expression(f, c.expression, "here"); }), c.message);
    }
}

// Conditions are looser than integer positions: floating-point operands are fine, and so is
// testing a pointer for equality with the null pointer, even inside an And. Ordering a pointer
// against a number is still refused, with "not a number" where the integer check says "not an
// integer". Division by zero is an error in both.
TEST(IntegerExpressions, ConditionsCompareNumbersOfAnyKind) {
    const auto x = symbol("x");
    const std::vector<Case> cases = {
        {"floating-point comparison", symcore::Lt(x, symcore::real_double(0.5)), ""},
        {"integer comparison", symcore::Lt(symbol("n"), symbolic::integer(4)), ""},
        {"an address compared with an address",
         symbolic::And(symbolic::Eq(symbol("A"), symbolic::__nullptr__()),
                       symcore::Lt(x, symbol("n"))),
         ""},
        {"a pointer", symcore::Lt(symbol("A"), symbol("n")),
         "Symbol A in here is not a number: Pointer(Scalar(Double))"},
        {"a division by zero", symcore::Lt(symbolic::div(symbol("n"), symbolic::zero()), x),
         "Division by zero in here: idiv(n, 0)"},
    };
    TestFunction f;
    add_every_kind(f);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(error_of([&] { check_condition_operands(f, c.expression, "here"); }), c.message);
    }
}

} // namespace
} // namespace velk
