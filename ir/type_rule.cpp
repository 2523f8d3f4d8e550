/*
 * Checks the types that generated code will spell. each_type unfolds a nested type for both entry
 * points: check_type_form applies what the type alone can show, throwing on bad structure names
 * and array counts, and check_type runs that over the whole type before a second pass that
 * consults the function. Array sizes come from constant_bytes, which saturates just past
 * max_array_bytes so that nested products cannot overflow.
 */
#include "ir/type_rule.h"

#include <algorithm>
#include <optional>

#include "ir/exceptions.h"
#include "ir/function.h"
#include "ir/integer_expressions.h"
#include "ir/name_rules.h"
#include "types/array.h"
#include "types/function_type.h"
#include "types/pointer.h"
#include "types/reference.h"
#include "types/structure.h"

namespace velk {

namespace {

// Calls visit on the type and on every type it holds, outermost first.
template <class Visit>
void each_type(const types::IType& type, const Visit& visit) {
    visit(type);
    switch (type.type_id()) {
        case types::TypeID::Array:
            each_type(static_cast<const types::Array&>(type).element_type(), visit);
            break;
        case types::TypeID::Pointer: {
            const auto& pointer = static_cast<const types::Pointer&>(type);
            if (pointer.has_pointee_type()) each_type(pointer.pointee_type(), visit);
            break;
        }
        case types::TypeID::Reference:
            each_type(static_cast<const codegen::Reference&>(type).reference_type(), visit);
            break;
        case types::TypeID::Function: {
            const auto& function = static_cast<const types::Function&>(type);
            each_type(function.return_type(), visit);
            for (std::size_t i = 0; i < function.num_params(); ++i) {
                each_type(function.param_type(symcore::integer(static_cast<long long>(i))), visit);
            }
            break;
        }
        // Structures end here as scalars do: their members are not walked, so a structure holding
        // a pointer to itself cannot loop.
        default: break;
    }
}

std::string array_place(const std::string& where) { return "the array size in " + where; }

// The least byte size a value of the type takes when every array count in it is a constant,
// capped just past max_array_bytes; nothing for an array of a run-time count (C declares it
// with a variable length, which compilers do not size). Structures count as one byte: their
// definitions are sized where they are declared.
std::optional<unsigned long long> constant_bytes(const types::IType& type) {
    switch (type.type_id()) {
        case types::TypeID::Scalar: {
            const auto bits = types::primitive_type_bit_widths[static_cast<std::size_t>(
                type.primitive_type())];
            // Whole-byte division turns a width below 8 bits into 0, which is raised to 1.
            return std::max<unsigned long long>(1, static_cast<unsigned long long>(bits) / 8);
        }
        // The pointee adds nothing to the size; an array behind the pointer is checked on its own
        // when each_type reaches it.
        case types::TypeID::Pointer: return 8;
        case types::TypeID::Array: {
            const auto& array = static_cast<const types::Array&>(type);
            const symbolic::Expression count = array.num_elements();
            if (count.is_null() || !symcore::is_a<symcore::Integer>(*count)) return std::nullopt;
            const auto& value = symcore::down_cast<symcore::Integer>(*count);
            // Reached for an inner array, since check_array_form rejects its own negative count
            // first. In 10 rows of -4 elements the row counts as 0 bytes, the outer array passes,
            // and the error comes when each_type reaches the row.
            if (value.is_negative()) return 0;
            const std::optional<unsigned long long> element = constant_bytes(array.element_type());
            if (!element) return std::nullopt;
            // Also keeps the division below from dividing by zero.
            if (*element == 0) return 0;
            const auto& number = value.as_integer_class();
            // With an element of at least 1 byte, a count beyond int64 is already past the limit.
            if (!number.fits_int64()) return max_array_bytes + 1;
            const auto n = static_cast<unsigned long long>(number.get_int64());
            // Dividing the limit avoids an overflowing product. For 8-byte elements the quotient
            // is 288230376151711743: that many give 2305843009213693944 bytes, and one more gives
            // the capped value.
            return n > max_array_bytes / *element ? max_array_bytes + 1 : n * *element;
        }
        default: return 1;
    }
}

void check_array_form(const types::Array& array, const std::string& where) {
    const symbolic::Expression count = array.num_elements();
    if (count.is_null()) {
        throw InvalidVELKException("Array size in " + where + " is missing");
    }
    // Symbolic counts get this check too, so it stands before the early return.
    check_integer_values(count, array_place(where));
    if (!symcore::is_a<symcore::Integer>(*count)) return;
    if (symcore::down_cast<symcore::Integer>(*count).is_negative()) {
        throw InvalidVELKException("Array size in " + where + " is negative: " + count->__str__());
    }
    const std::optional<unsigned long long> bytes = constant_bytes(array);
    if (bytes && *bytes > max_array_bytes) {
        // An inner array that is itself too large shows its capped size: 2 rows of
        // 288230376151711744 8-byte elements are reported on the outer array as 2 elements of
        // 2305843009213693952 bytes.
        const std::optional<unsigned long long> element = constant_bytes(array.element_type());
        throw InvalidVELKException("Array size in " + where + " is too large: " +
                                   count->__str__() + " elements of " +
                                   std::to_string(element.value_or(1)) + " bytes");
    }
}

} // namespace

void check_type_form(const types::IType& type, const std::string& where) {
    each_type(type, [&](const types::IType& part) {
        if (part.type_id() == types::TypeID::Structure) {
            const std::string& name = static_cast<const types::Structure&>(part).name();
            if (name.empty()) {
                throw InvalidVELKException("Structure name in " + where + " is empty");
            }
            if (std::string problem = structure_name_problem(name); !problem.empty()) {
                throw InvalidVELKException("Structure name " + name + " in " + where + " " +
                                           problem);
            }
        } else if (part.type_id() == types::TypeID::Array) {
            check_array_form(static_cast<const types::Array&>(part), where);
        }
    });
}

void check_type(const Function& function, const types::IType& type, const std::string& where) {
    // Runs over the whole type first, so the pass below can rely on array counts being non-null,
    // and a malformed inner type is reported before an undefined outer structure.
    check_type_form(type, where);
    each_type(type, [&](const types::IType& part) {
        if (symbolic::Expression size = part.storage_type().allocation_size()) {
            check_integer_expression(function, size, "the allocation size in " + where);
        }
        if (part.type_id() == types::TypeID::Structure) {
            const std::string& name = static_cast<const types::Structure&>(part).name();
            if (!function.structures().contains(name)) {
                throw InvalidVELKException("Structure " + name + " in " + where +
                                           " is not defined");
            }
        } else if (part.type_id() == types::TypeID::Array) {
            check_integer_expression(function,
                                     static_cast<const types::Array&>(part).num_elements(),
                                     array_place(where));
        }
    });
}

} // namespace velk
