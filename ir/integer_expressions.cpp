/*
 * Rejects expressions by searching their parts with small yes-or-no tests and throwing on a part
 * that matches. The division test is shared: integer positions run it and then the non-integer
 * test, while conditions run it alone. The function-aware checks then look up the type of each
 * symbol that names a container. A null expression passes all three public checks, and nothing is
 * modified.
 */
#include "ir/integer_expressions.h"

#include <unordered_set>

#include "ir/exceptions.h"
#include "ir/function.h"
#include "symbolic/core/functions.h"
#include "symbolic/core/inspect.h"
#include "symbolic/core/pow.h"
#include "symbolic/special_functions.h"
#include "types/reference.h"

namespace velk {

namespace {

// idiv(a, 0) and imod(a, 0), complex infinity (what an exact 1/0 reads as) and a power of zero
// with a negative exponent.
bool divides_by_zero(const symcore::Basic& e) {
    // Only the unsigned infinity counts as a division by zero. A signed one is left to
    // is_non_integer, so a condition may contain it.
    if (symcore::is_a<symcore::Infty>(e)) {
        return symcore::down_cast<symcore::Infty>(e).is_complex_infinity();
    }
    if (symcore::is_a_sub<symcore::FunctionSymbol>(e)) {
        const auto& call = symcore::down_cast<symcore::FunctionSymbol>(e);
        const symcore::vec_basic args = call.get_args();
        // The divisor must be a literal: idiv(n, 0) matches, but idiv(n, m) passes because m is
        // known only at run time. The size test has to precede the reads of args[1].
        return (call.get_name() == "idiv" || call.get_name() == "imod") && args.size() == 2 &&
               symcore::is_a<symcore::Integer>(*args[1]) &&
               symcore::down_cast<symcore::Integer>(*args[1]).is_zero();
    }
    if (symcore::is_a<symcore::Pow>(e)) {
        const auto& power = symcore::down_cast<symcore::Pow>(e);
        return symcore::is_a_sub<symcore::Number>(*power.get_base()) &&
               symcore::down_cast<symcore::Number>(*power.get_base()).is_zero() &&
               symcore::is_a_sub<symcore::Number>(*power.get_exp()) &&
               symcore::down_cast<symcore::Number>(*power.get_exp()).is_negative();
    }
    return false;
}

// A number other than an integer, or a power with a negative exponent (a fraction such as
// 1/n); a fractional exponent holds a non-integer number itself.
bool is_non_integer(const symcore::Basic& e) {
    if (symcore::is_a_sub<symcore::Number>(e)) return !symcore::is_a<symcore::Integer>(e);
    if (symcore::is_a<symcore::Pow>(e)) {
        // For 1/n the exponent is -1 and matches; n**2 does not, nor does n**m, whose sign is
        // unknown here.
        const auto& exponent = *symcore::down_cast<symcore::Pow>(e).get_exp();
        return symcore::is_a<symcore::Integer>(exponent) &&
               symcore::down_cast<symcore::Integer>(exponent).is_negative();
    }
    return false;
}

// The first part of e (in the core's order) for which the test holds, or null.
symbolic::Expression first_part(const symbolic::Expression& e,
                                bool (*test)(const symcore::Basic&)) {
    const symcore::set_basic found = symcore::collect(e, test);
    // With no match the handle is null, which the callers' if statements read as nothing found.
    return found.empty() ? symbolic::Expression() : *found.begin();
}

void check_division(const symbolic::Expression& e, const std::string& where) {
    if (symbolic::Expression part = first_part(e, divides_by_zero)) {
        throw InvalidVELKException("Division by zero in " + where + ": " + part->__str__());
    }
}

// The type a symbol's value has: a reference stands for what it refers to.
const types::IType& value_type(const types::IType& type) {
    // Pointers and arrays are not unwrapped, so a pointer to an integer still counts as a pointer.
    if (type.type_id() == types::TypeID::Reference) {
        return static_cast<const codegen::Reference&>(type).reference_type();
    }
    return type;
}

} // namespace

void check_integer_values(const symbolic::Expression& expression, const std::string& where) {
    if (expression.is_null()) return;
    // Division goes first because its matches also satisfy is_non_integer: complex infinity is a
    // number but no Integer, and a zero base with exponent -1 is a negative power. In the other
    // order they would be reported as non-integer values.
    check_division(expression, where);
    if (symbolic::Expression part = first_part(expression, is_non_integer)) {
        throw InvalidVELKException("Non-integer value in " + where + ": " + part->__str__());
    }
}

void check_integer_expression(const Function& function, const symbolic::Expression& expression,
                              const std::string& where) {
    if (expression.is_null()) return;
    check_integer_values(expression, where);
    for (const symbolic::Symbol& symbol : symbolic::atoms(expression)) {
        const std::string& name = symbol->get_name();
        if (!function.exists(name)) continue;
        const types::IType& type = value_type(function.type(name));
        // Testing for a scalar first refuses a pointer or array whatever its primitive type is.
        // The message prints the declared type, with any reference still around it.
        if (type.type_id() != types::TypeID::Scalar ||
            !types::is_integer_kind(type.primitive_type())) {
            throw InvalidVELKException("Symbol " + name + " in " + where +
                                       " is not an integer: " + function.type(name).print());
        }
    }
}

void check_condition_operands(const Function& function, const symbolic::Expression& condition,
                              const std::string& where) {
    if (condition.is_null()) return;
    check_division(condition, where);
    // Addresses compare with addresses: the pointers of relations whose two sides are each a
    // pointer container or the null pointer.
    auto is_address = [&](const symcore::Basic& side) {
        // A side must be a bare symbol, so p + 1 is no address even when p is a pointer.
        if (!symcore::is_a<symcore::Symbol>(side)) return false;
        const std::string& name = symcore::down_cast<symcore::Symbol>(side).get_name();
        // The null pointer need not be a container, so it is recognised before the function is
        // asked about the name.
        if (symbolic::is_nullptr(symcore::symbol(name))) return true;
        return function.exists(name) &&
               function.type(name).type_id() == types::TypeID::Pointer;
    };
    // The symbol loop below sees names without the place they stand in, so the sides of address
    // comparisons are gathered beforehand.
    std::unordered_set<std::string> compared_addresses;
    for (const auto& part : symcore::collect(condition, [](const symcore::Basic& b) {
             return symcore::is_a_sub<symcore::Relational>(b);
         })) {
        const auto& relation = symcore::down_cast<symcore::Relational>(*part);
        // Both sides must qualify: p == q records p and q, while p < n with an integer n records
        // neither, and p is then refused below.
        if (!is_address(*relation.get_arg1()) || !is_address(*relation.get_arg2())) continue;
        for (const auto& side : {relation.get_arg1(), relation.get_arg2()}) {
            compared_addresses.insert(symcore::down_cast<symcore::Symbol>(*side).get_name());
        }
    }
    for (const symbolic::Symbol& symbol : symbolic::atoms(condition)) {
        const std::string& name = symbol->get_name();
        if (!function.exists(name)) continue;
        const types::IType& type = value_type(function.type(name));
        // Floating-point scalars are accepted here, unlike in integer positions; a void scalar
        // holds no value to compare.
        const bool number = type.type_id() == types::TypeID::Scalar &&
                            type.primitive_type() != types::PrimitiveType::Void;
        if (!number && !compared_addresses.contains(name)) {
            throw InvalidVELKException("Symbol " + name + " in " + where +
                                       " is not a number: " + function.type(name).print());
        }
    }
}

} // namespace velk
