#include "ir/structured_control_flow/transition.h"

#include <algorithm>
#include <vector>

#include "ir/exceptions.h"
#include "ir/function.h"
#include "ir/structured_control_flow/sequence.h"
#include "types/reference.h"
#include "types/scalar.h"

namespace velk {
namespace structured_control_flow {

namespace {

bool is_integer_kind(types::PrimitiveType kind) {
    auto value = static_cast<std::uint32_t>(kind);
    return value >= static_cast<std::uint32_t>(types::PrimitiveType::Bool) &&
           value <= static_cast<std::uint32_t>(types::PrimitiveType::UInt128);
}

void check_left_side(const Function& function, const symbolic::Symbol& symbol) {
    const types::IType& type = function.type(symbol->get_name());
    if (type.type_id() == types::TypeID::Scalar) {
        if (!is_integer_kind(type.primitive_type())) {
            throw InvalidVELKException("Assignment - LHS: must be integer type");
        }
    } else if (type.type_id() == types::TypeID::Reference) {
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

void check_right_side(const Function& function, const symbolic::Expression& expression) {
    for (const auto& symbol : symbolic::atoms(expression)) {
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

Transition::Transition(std::uint64_t element_id, const DebugInfo& debug_info, Sequence& parent)
    : Element(element_id, debug_info), parent_(&parent) {}

Transition::Transition(std::uint64_t element_id, const DebugInfo& debug_info, Sequence& parent,
                       const Assignments& assignments)
    : Element(element_id, debug_info), parent_(&parent), assignments_(assignments) {}

void Transition::validate(const Function& function) const {
    // Hash order depends on how the map was filled; walking the symbols in their own order
    // makes a function with several faults report the same one every time.
    std::vector<const Assignments::value_type*> ordered;
    ordered.reserve(assignments_.size());
    for (const auto& entry : assignments_) {
        if (entry.first.is_null() || entry.second.is_null()) {
            throw InvalidVELKException("Transition: Assignments cannot have null expressions");
        }
        ordered.push_back(&entry);
    }
    std::sort(ordered.begin(), ordered.end(), [](const auto* a, const auto* b) {
        return symcore::RCPBasicKeyLess{}(a->first, b->first);
    });
    for (const auto* entry : ordered) {
        check_left_side(function, entry->first);
        check_right_side(function, entry->second);
    }
}

void Transition::replace(symbolic::Expression old, symbolic::Expression new_) {
    if (symcore::is_a<symcore::Symbol>(*old) && symcore::is_a<symcore::Symbol>(*new_) &&
        !symbolic::eq(old, new_)) {
        auto old_symbol = symcore::rcp_static_cast<const symcore::Symbol>(old);
        auto it = assignments_.find(old_symbol);
        if (it != assignments_.end()) {
            symbolic::Expression value = it->second;
            assignments_.erase(it);
            assignments_.insert_or_assign(symcore::rcp_static_cast<const symcore::Symbol>(new_),
                                          value);
        }
    }
    for (auto& entry : assignments_) {
        entry.second = symbolic::subs(entry.second, old, new_);
    }
}

}  // namespace structured_control_flow
}  // namespace velk
