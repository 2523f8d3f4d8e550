/*
 * Checks which types check_type accepts for a function and the exact message it gives for the
 * rest. One test fills a table of types, each with its expected message, and runs them one by one
 * against the same function, which supplies the symbols and the structure that the types refer to.
 * Messages are compared as a whole, so a change of wording in the rule shows up here.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ir/function_fixture.h"
#include "ir/type_rule.h"
#include "support/expect_error.h"
#include "symbolic/special_functions.h"
#include "types/array.h"
#include "types/function_type.h"
#include "types/pointer.h"
#include "types/scalar.h"
#include "types/structure.h"

namespace velk {
namespace {

using symbolic::symbol;
using test_support::error_of;
using test_support::TestFunction;
using types::Array;
using types::PrimitiveType;
using types::Scalar;
using types::Structure;

const Scalar f64(PrimitiveType::Double);

std::unique_ptr<types::IType> array_of(const types::IType& element, symbolic::Expression count) {
    return std::make_unique<Array>(element, count);
}

// The shift is done in a signed 64-bit integer, so the exponent has to stay between 0 and 62.
// Larger counts are made by multiplying expressions, as with 2^62 times 2^62 below.
symbolic::Expression power_of_two(int exponent) { return symbolic::integer(1LL << exponent); }

TEST(TypeRule, TypesHoldDefinedStructuresAndArraysCompilersDeclare) {
    TestFunction f;
    // n is an integer argument and can stand in an array size, whereas A is a pointer and cannot.
    // S is the only structure defined here; T and U stay undefined for the cases that name them.
    f.add_argument("n", Scalar(PrimitiveType::Int64));
    f.add_argument("A", types::Pointer(f64));
    f.add_structure("S").add_member(f64);

    types::Function signature(Structure("T"), false);
    signature.add_param(f64);
    struct Case {
        const char* name;
        std::unique_ptr<types::IType> type;
        std::string message;  // empty: accepted
    };
    // Filled with push_back because a Case owns its type through a unique_ptr and so cannot be
    // copied out of an initializer list.
    std::vector<Case> cases;
    cases.push_back({"a defined structure", std::make_unique<types::Pointer>(Structure("S")), ""});
    cases.push_back({"an array of run-time size", array_of(f64, symbol("n")), ""});
    cases.push_back({"an empty array", array_of(f64, symbolic::zero()), ""});
    // Compilers declare arrays of up to 2^61 - 1 bytes.
    cases.push_back({"the largest array",
                     array_of(Scalar(PrimitiveType::UInt8),
                              symbolic::sub(power_of_two(61), symbolic::one())),
                     ""});
    cases.push_back({"code as a structure name",
                     std::make_unique<Structure>("int z = (abort(), 0); int"),
                     "Structure name int z = (abort(), 0); int in here contains a space"});
    cases.push_back({"a keyword as a structure name",
                     std::make_unique<types::Pointer>(Structure("int")),
                     "Structure name int in here is a C or C++ keyword"});
    cases.push_back({"an empty structure name", array_of(Structure(""), symbolic::one()),
                     "Structure name in here is empty"});
    cases.push_back({"an undefined structure", std::make_unique<Structure>("U"),
                     "Structure U in here is not defined"});
    cases.push_back({"an undefined structure in a signature", signature.clone(),
                     "Structure T in here is not defined"});
    cases.push_back({"a negative count", array_of(f64, symbolic::integer(-4)),
                     "Array size in here is negative: -4"});
    // 2^58 elements of 8 bytes are 2^61 bytes, one more than the limit.
    cases.push_back({"too many elements", array_of(f64, power_of_two(58)),
                     "Array size in here is too large: 288230376151711744 elements of 8 bytes"});
    // The inner array, 2^40 times 8 or 2^43 bytes, is within the limit by itself. The outer count
    // of 2^20 brings the total to 2^63 bytes, so the message gives the outer count and the inner
    // array's size.
    cases.push_back({"too many elements in all",
                     array_of(*array_of(f64, power_of_two(40)), power_of_two(20)),
                     "Array size in here is too large: 1048576 elements of 8796093022208 bytes"});
    cases.push_back({"a count past 64 bits",
                     array_of(f64, symbolic::mul(power_of_two(62), power_of_two(62))),
                     "Array size in here is too large: 21267647932558653966460912964485513216 "
                     "elements of 8 bytes"});
    cases.push_back({"a fractional count",
                     std::make_unique<types::Pointer>(*array_of(f64, symcore::rational(5, 2))),
                     "Non-integer value in the array size in here: 5/2"});
    cases.push_back({"a count divided by zero",
                     array_of(f64, symbolic::div(symbol("n"), symbolic::zero())),
                     "Division by zero in the array size in here: idiv(n, 0)"});
    cases.push_back({"a pointer as a count", array_of(f64, symbol("A")),
                     "Symbol A in the array size in here is not an integer: "
                     "Pointer(Scalar(Double))"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The last argument is the place that the messages name, as in "in here".
        EXPECT_EQ(error_of([&] { check_type(f, *c.type, "here"); }), c.message);
    }
}

} // namespace
} // namespace velk
