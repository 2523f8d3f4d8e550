#include "ir/return_value.h"

#include "ir/exceptions.h"
#include "ir/function.h"
#include "ir/literal_rule.h"
#include "types/array.h"
#include "types/pointer.h"
#include "types/reference.h"

namespace velk {

void ReturnValue::check_constant(const std::string& data, const types::IType& type) {
    if (!data.empty()) check_literal("Return constant ", data, type);
}

namespace {

bool returns_nothing(const types::IType& type) {
    return type.type_id() == types::TypeID::Scalar &&
           type.primitive_type() == types::PrimitiveType::Void;
}

// The type of the value a return statement gives back: an array decays to a pointer to its
// element, a reference stands for what it refers to, and an external is returned by address
// (a pointer external is declared with its pointee type, so its address has its own type).
std::unique_ptr<types::IType> returned_type(const Function& function, const std::string& data) {
    const types::IType* type = &function.type(data);
    if (function.is_external(data) && type->type_id() != types::TypeID::Pointer) {
        return std::make_unique<types::Pointer>(*type);
    }
    if (type->type_id() == types::TypeID::Reference) {
        type = &static_cast<const codegen::Reference&>(*type).reference_type();
    }
    if (type->type_id() == types::TypeID::Array) {
        const auto& array = static_cast<const types::Array&>(*type);
        return std::make_unique<types::Pointer>(array.element_type());
    }
    return type->clone();
}

// Whether C++ converts a value of the type into the result without a cast: numbers into
// numbers, a pointer into a pointer to the same type or into an opaque pointer, a structure
// into itself.
bool converts(const types::IType& value, const types::IType& result) {
    if (value.type_id() != result.type_id()) return false;
    switch (result.type_id()) {
        case types::TypeID::Scalar: return !returns_nothing(value);
        case types::TypeID::Pointer: {
            const auto& to = static_cast<const types::Pointer&>(result);
            const auto& from = static_cast<const types::Pointer&>(value);
            if (!to.has_pointee_type()) return true;
            return from.has_pointee_type() && from.pointee_type() == to.pointee_type();
        }
        default: return value == result;
    }
}

} // namespace

void ReturnValue::validate_value(const Function& function) const {
    const std::string subject =
        is_data() ? "Return node with data '" + data_ + "'"
                  : "Return node with constant data '" + data_ + "'";
    if (is_data()) {
        if (!data_.empty() && !function.exists(data_)) {
            throw InvalidVELKException(subject + " does not correspond to any container");
        }
    } else {
        if (function.exists(data_)) {
            throw InvalidVELKException(subject + " cannot correspond to any container");
        }
        check_constant(data_, *type_);
    }
    // The return statement must compile in the signature's function.
    const types::IType& result = function.return_type();
    if (returns_nothing(result)) {
        if (!data_.empty()) {
            throw InvalidVELKException(subject + " returns a value from a function without one");
        }
        return;
    }
    if (data_.empty()) {
        throw InvalidVELKException("Return node without data in a function returning " +
                                   result.print());
    }
    std::unique_ptr<types::IType> value = is_data() ? returned_type(function, data_) : nullptr;
    const types::IType& given = is_data() ? *value : *type_;
    // A constant's own type states only how its literal is read: 0 returns any number.
    const bool fits = is_data() ? converts(given, result) : given.type_id() == result.type_id();
    if (!fits) {
        throw InvalidVELKException(subject + " of type " + given.print() +
                                   " does not convert to the return type " + result.print());
    }
}

} // namespace velk
