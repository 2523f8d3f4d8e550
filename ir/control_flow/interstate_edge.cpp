/*
 * Holds the rules for an edge between two states. Validation looks at the assignments first and
 * the condition second, and throws at the first fault found. Types come from the function's
 * container table, looked up by symbol name, so an edge can be judged only together with its
 * function. Replacement reaches the condition as well as both sides of the assignments.
 */
#include "ir/control_flow/interstate_edge.h"

#include "ir/exceptions.h"
#include "ir/function.h"

namespace velk {
namespace control_flow {

namespace {

using types::is_integer_kind;

// Unlike a structured transition, an edge of the state machine accepts no references.
void check_left_side(const Function& function, const symbolic::Symbol& symbol) {
    const types::IType& type = function.type(symbol->get_name());
    if (type.type_id() != types::TypeID::Scalar) {
        throw InvalidVELKException("Assignment - LHS: must be scalar type");
    }
    if (!is_integer_kind(type.primitive_type())) {
        throw InvalidVELKException("Assignment - LHS: must be integer type");
    }
}

// The expression is judged by the symbols in it, not by a type of its own, so one without symbols,
// such as 4, passes.
void check_right_side(const Function& function, const symbolic::Expression& expression) {
    for (const auto& symbol : symbolic::atoms(expression)) {
        // The null pointer shows up among the atoms but names no container, so it must be skipped
        // before the type lookup.
        if (symbolic::is_nullptr(symbol)) continue;
        const types::IType& type = function.type(symbol->get_name());
        if (type.type_id() == types::TypeID::Pointer) continue;
        if (type.type_id() != types::TypeID::Scalar) {
            throw InvalidVELKException(
                "Assignment - RHS: must evaluate to integer or pointer type");
        }
        if (!is_integer_kind(type.primitive_type())) {
            throw InvalidVELKException("Assignment - RHS: must evaluate to integer type");
        }
    }
}

}  // namespace

// The edge keeps the addresses of both states, so they must outlive it. A null condition is
// accepted here and refused by validate.
InterstateEdge::InterstateEdge(std::uint64_t element_id, const DebugInfo& debug_info,
                               const graph::Edge& edge, const State& src, const State& dst,
                               const symbolic::Condition& condition,
                               const Assignments& assignments)
    : Element(element_id, debug_info),
      edge_(edge),
      src_(&src),
      dst_(&dst),
      condition_(condition),
      assignments_(assignments) {}

// A null condition counts as conditional, and so does one that is_true does not recognise as true.
bool InterstateEdge::is_unconditional() const {
    return !condition_.is_null() && symbolic::is_true(condition_);
}

void InterstateEdge::validate(const Function& function) const {
    // Sorted order makes the fault reported first independent of the order in which the
    // assignments were added.
    for (const auto* entry : sorted_assignments(assignments_)) {
        check_left_side(function, entry->first);
        check_right_side(function, entry->second);
    }

    // This test has to come before the calls below, which work on the condition itself.
    if (condition_.is_null()) {
        throw InvalidVELKException("InterstateEdge: Condition cannot be null");
    }
    if (!symbolic::is_boolean_kind(condition_)) {
        throw InvalidVELKException("InterstateEdge: Condition must be a boolean expression");
    }
    for (const auto& symbol : symbolic::atoms(condition_)) {
        if (symbolic::is_nullptr(symbol)) continue;
        auto kind = function.type(symbol->get_name()).type_id();
        if (kind != types::TypeID::Scalar && kind != types::TypeID::Pointer) {
            throw InvalidVELKException("Condition: must be integer type or pointer type");
        }
    }
}

void InterstateEdge::replace(symbolic::Expression old, symbolic::Expression new_) {
    if (!condition_.is_null()) {
        condition_ = symbolic::subs(condition_, old, new_);
    }
    replace_in_assignments(assignments_, old, new_);
}

}  // namespace control_flow
}  // namespace velk
