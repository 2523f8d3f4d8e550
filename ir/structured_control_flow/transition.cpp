/*
 * Checks and rewrites the assignments attached to a transition. Each target must be an integer
 * scalar or a reference to one, and each symbol on the right must have a type that can take part
 * in such a value. Validation rules out null entries first, then tests names, types and constants
 * one assignment at a time, and ends with the operand rules, which can also be run alone after an
 * edit.
 */
#include "ir/structured_control_flow/transition.h"

#include "ir/exceptions.h"
#include "ir/integer_expressions.h"
#include "ir/known_symbols.h"
#include "ir/function.h"
#include "ir/structured_control_flow/sequence.h"
#include "types/reference.h"
#include "types/scalar.h"

namespace velk {
namespace structured_control_flow {

namespace {

using types::is_integer_kind;

// Looks through one level of reference: an integer and a reference to an integer pass, while a
// pointer target is refused.
void check_left_side(const Function& function, const symbolic::Symbol& symbol) {
    const types::IType& type = function.type(symbol->get_name());
    if (type.type_id() == types::TypeID::Scalar) {
        if (!is_integer_kind(type.primitive_type())) {
            throw InvalidVELKException("Assignment - LHS: must be integer type");
        }
    } else if (type.type_id() == types::TypeID::Reference) {
        // The type id tested above is what makes this static cast valid.
        const auto& referenced = static_cast<const codegen::Reference&>(type).reference_type();
        if (referenced.type_id() != types::TypeID::Scalar) {
            throw InvalidVELKException("Assignment - LHS: must be a reference to a scalar type");
        }
        if (!is_integer_kind(referenced.primitive_type())) {
            throw InvalidVELKException("Assignment - LHS: must be integer type");
        }
    } else {
        throw InvalidVELKException("Assignment - LHS: must be scalar type or a reference thereof");
    }
}

// Judges each symbol by its declared type, not the expression as a whole. In p + i, with p a
// pointer and i an integer, both symbols pass here; check_operands then looks at the whole
// expression.
void check_right_side(const Function& function, const symbolic::Expression& expression) {
    for (const auto& symbol : symbolic::atoms(expression)) {
        // The null pointer symbol is accepted as it is, before its name would be looked up among
        // the function's types.
        if (symbolic::is_nullptr(symbol)) continue;
        const types::IType& type = function.type(symbol->get_name());
        if (type.type_id() == types::TypeID::Scalar) {
            if (!is_integer_kind(type.primitive_type())) {
                throw InvalidVELKException("Assignment - RHS: must evaluate to integer type");
            }
        } else if (type.type_id() == types::TypeID::Reference) {
            const auto& referenced = static_cast<const codegen::Reference&>(type).reference_type();
            if (referenced.type_id() != types::TypeID::Scalar) {
                throw InvalidVELKException(
                    "Assignment - RHS: must be a reference to a scalar type");
            }
            if (!is_integer_kind(referenced.primitive_type())) {
                throw InvalidVELKException("Assignment - RHS: must evaluate to integer type");
            }
        } else if (type.type_id() != types::TypeID::Pointer) {
            throw InvalidVELKException(
                "Assignment - RHS: must evaluate to integer or pointer type");
        }
    }
}

}  // namespace

// The parent is taken by reference, so a new transition has one from the start; the sequence that
// receives it sets the link again.
Transition::Transition(std::uint64_t element_id, const DebugInfo& debug_info, Sequence& parent)
    : Element(element_id, debug_info), parent_(&parent) {}

Transition::Transition(std::uint64_t element_id, const DebugInfo& debug_info, Sequence& parent,
                       const Assignments& assignments)
    : Element(element_id, debug_info), parent_(&parent), assignments_(assignments) {}

void Transition::validate(const Function& function) const {
    // A separate pass over all entries, because the loop below reads names and looks into
    // expressions, which a null on either side would break.
    for (const auto& entry : assignments_) {
        if (entry.first.is_null() || entry.second.is_null()) {
            throw InvalidVELKException("Transition: Assignments cannot have null expressions");
        }
    }
    // In the symbols' own order, as the state machine's edges check theirs.
    for (const auto* entry : sorted_assignments(assignments_)) {
        const std::string where = "transition " + std::to_string(element_id());
        // Names are checked before types, so the type lookups that follow deal with names already
        // checked against the function.
        check_known_symbol(function, entry->first->get_name(), where);
        check_known_symbols(function, entry->second, where);
        check_left_side(function, entry->first);
        check_right_side(function, entry->second);
        // Only the right side can hold a constant, since the target is a symbol.
        if (symbolic::Expression integer = symbolic::integer_beyond_64_bits(entry->second)) {
            throw InvalidVELKException("Transition: Integer constant " + integer->__str__() +
                                       " does not fit in 64 bits");
        }
    }
    // Runs after the loop, so a type error in any assignment is reported before an operand error
    // in an earlier one.
    check_operands(function);
}

void Transition::check_operands(const Function& function) const {
    // With nothing assigned there is nothing to check, and the label and the sorted list need not
    // be built.
    if (assignments_.empty()) return;
    // A pointer is of no integer's value; C would not assign one to the integer.
    const std::string where = "transition " + std::to_string(element_id());
    for (const auto* entry : sorted_assignments(assignments_)) {
        check_integer_expression(function, entry->second, where);
    }
}

void Transition::replace(symbolic::Expression old, symbolic::Expression new_) {
    // Works on the stored assignments in place; the shared helper receives the whole map rather
    // than one entry at a time.
    replace_in_assignments(assignments_, old, new_);
}

}  // namespace structured_control_flow
}  // namespace velk
