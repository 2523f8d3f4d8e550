/*
 * Walks nested types to find what lies underneath, how many bytes it takes and which type a subset
 * reaches. For a subset, infer_type() deals with an outermost pointer and infer_internal() then
 * spends one index per array or structure level. Peeling and inference return references or
 * pointers into the type or function they were given, so these must outlive the result.
 */
#include "types/utils.h"

#include <cmath>
#include <span>
#include <stdexcept>

#include "ir/exceptions.h"
#include "ir/function.h"
#include "symbolic/special_functions.h"
#include "types/array.h"
#include "types/pointer.h"
#include "types/reference.h"
#include "types/scalar.h"
#include "types/structure.h"

namespace velk {
namespace types {

namespace {

// Follows only a pointer that the given type itself is.
constexpr std::int32_t outermost_pointer_only = -100;

// Recurses on a span without its front index, so no subset is copied. For an array of arrays of
// Float, one index gives the inner array, two give Float, and a third meets the scalar and throws.
const IType& infer_internal(const ::velk::Function& function, const IType& type,
                            std::span<const symbolic::Expression> subset) {
    if (subset.empty()) return type;
    switch (type.type_id()) {
        case TypeID::Scalar:
            throw InvalidVELKException("Scalar type must have no subset");
        case TypeID::Array:
            // The index value plays no part, since all elements of an array share one type.
            return infer_internal(function, static_cast<const Array&>(type).element_type(),
                                  subset.subspan(1));
        case TypeID::Structure: {
            const auto& definition =
                function.structure(static_cast<const Structure&>(type).name());
            // Members of a vector share one type, so a symbolic index will do; any other structure
            // needs a constant integer to tell which member is meant.
            if (definition.is_vector()) {
                return infer_internal(function, definition.vector_element_type(), subset.subspan(1));
            }
            auto index = symcore::rcp_dynamic_cast<const symcore::Integer>(subset.front());
            // The core's cast lets an empty handle through; an unknown index is no member index.
            if (index.is_null()) throw std::runtime_error("rcp_dynamic_cast: cannot convert.");
            return infer_internal(function, definition.member_type(index), subset.subspan(1));
        }
        case TypeID::Pointer:
            throw InvalidVELKException("Subset references non-contiguous memory");
        // References and function types end here too, so an index cannot pass through a reference.
        default:
            throw InvalidVELKException("Type inference failed because of unknown type");
    }
}

} // namespace

const IType& peel_to_innermost_element(const IType& type, std::int32_t pointer_levels) {
    const IType* current = &type;
    std::int32_t levels = pointer_levels;
    while (true) {
        bool follow_pointer = false;
        // The special count holds for the first pass only, as it becomes 0 at once. A pointer to
        // an array of pointers is followed through the outer pointer and the array and stops at
        // the inner pointer; an array of pointers stops at its element.
        if (levels == outermost_pointer_only) {
            levels = 0;
            follow_pointer = current->type_id() == TypeID::Pointer;
        }
        if (!follow_pointer) {
            while (current->type_id() == TypeID::Array || current->type_id() == TypeID::Reference) {
                // Needs no null test: only an opaque pointer yields null, and the loop admits just
                // arrays and references.
                current = peel_to_next_element(*current);
            }
            // A count of 0 stops at the first pointer, while -1 moves further below zero with each
            // pointer and so passes them all.
            if (current->type_id() != TypeID::Pointer || levels == 0) return *current;
            --levels;
        }
        const auto& pointer = static_cast<const Pointer&>(*current);
        if (!pointer.has_pointee_type()) return *current;
        current = &pointer.pointee_type();
    }
}

const IType* peel_to_next_element(const IType& type) {
    switch (type.type_id()) {
        case TypeID::Pointer: {
            const auto& pointer = static_cast<const Pointer&>(type);
            return pointer.has_pointee_type() ? &pointer.pointee_type() : nullptr;
        }
        case TypeID::Reference:
            return &static_cast<const codegen::Reference&>(type).reference_type();
        case TypeID::Array:
            return &static_cast<const Array&>(type).element_type();
        default:
            return &type;
    }
}

symbolic::Expression get_type_size(const IType& type, bool allow_sizeof) {
    switch (type.type_id()) {
        case TypeID::Pointer:
        case TypeID::Reference:
        case TypeID::Function:
            return symbolic::integer(8);
        case TypeID::Structure:
            return allow_sizeof ? symbolic::size_of_type(type) : symbolic::Expression();
        case TypeID::Array: {
            const auto& array = static_cast<const Array&>(type);
            // Sizes multiply from the inside out: 10 Int32 elements give 4 * 10, and 5 such arrays
            // give 40 * 5.
            auto element_size = get_type_size(array.element_type(), allow_sizeof);
            // An array built without a count has no known size either.
            if (element_size.is_null() || array.num_elements().is_null()) return {};
            return symbolic::mul(element_size, array.num_elements());
        }
        case TypeID::Scalar: {
            auto bits = bit_width(type.primitive_type());
            // Rounds up to whole bytes, so Bool with 1 bit takes 1 and X86_FP80 takes 10. Void
            // comes to 0, which is reported as unknown.
            auto bytes = static_cast<std::int64_t>(std::ceil(static_cast<double>(bits) * 0.125));
            return bytes == 0 ? symbolic::Expression() : symbolic::integer(bytes);
        }
    }
    return {};
}

// A pointer to an array of Float gives 4, the element's size, where get_type_size() gives 8 for
// the pointer itself.
symbolic::Expression get_contiguous_element_size(const IType& type, bool allow_sizeof) {
    return get_type_size(peel_to_innermost_element(type, outermost_pointer_only), allow_sizeof);
}

std::unique_ptr<IType> recombine_array_type(const IType& type, std::uint32_t depth,
                                            const IType& inner) {
    // Tested before the kind, so whatever type sits at this depth is replaced by inner. Depth 1 on
    // an array of arrays with a Float inner gives an array of Float.
    if (depth == 0) return inner.clone();
    if (type.type_id() != TypeID::Array) {
        throw std::runtime_error("construct_type: Non array types are not supported yet!");
    }
    const auto& array = static_cast<const Array&>(type);
    auto element = recombine_array_type(array.element_type(), depth - 1, inner);
    return std::make_unique<Array>(array.storage_type(), array.alignment(), array.initializer(),
                                   *element, array.num_elements());
}

const IType& infer_type(const ::velk::Function& function, const IType& type,
                        const symbolic::Subset& subset) {
    // Comes before the pointer test, so an opaque pointer without indices is returned rather than
    // refused.
    if (subset.empty()) return type;
    if (type.type_id() == TypeID::Pointer) {
        const auto& pointer = static_cast<const Pointer&>(type);
        if (!pointer.has_pointee_type()) {
            throw InvalidVELKException("Opaque pointer with non-empty subset");
        }
        // The first index only moves among pointees and leaves the type alone, so it is dropped: a
        // pointer to an array of Float gives the array for one index and Float for two.
        return infer_internal(function, pointer.pointee_type(),
                              std::span<const symbolic::Expression>(subset).subspan(1));
    }
    return infer_internal(function, type, subset);
}

const IType& infer_type_internal(const ::velk::Function& function, const IType& type,
                                 const symbolic::Subset& subset) {
    return infer_internal(function, type, subset);
}

} // namespace types
} // namespace velk
