#pragma once

#include <cstdint>
#include <memory>

#include "symbolic/symbolic.h"
#include "types/type.h"

namespace velk {

class Function;

namespace types {

// Looks through arrays and references down to the innermost element, following up to
// pointer_levels pointers. Two counts are special: -100 follows a pointer only when the type
// itself is one, and any other negative count follows every pointer level. Stops at an opaque
// pointer, a scalar, a structure or a function type.
const IType& peel_to_innermost_element(const IType& type, std::int32_t pointer_levels);

// One level: the pointee, referenced type or element type; null for an opaque pointer; any
// other kind is returned itself.
const IType* peel_to_next_element(const IType& type);

// The size in bytes, or an empty handle when unknown (Void, a structure without allow_sizeof,
// an array of either). Throws std::invalid_argument "Invalid primitive type".
symbolic::Expression get_type_size(const IType& type, bool allow_sizeof);

// The size of the innermost element below arrays, references and an outermost pointer.
symbolic::Expression get_contiguous_element_size(const IType& type, bool allow_sizeof);

// Copies the outer depth array levels of type around inner, keeping each level's storage
// type, alignment, initializer and count. Throws std::runtime_error
// "construct_type: Non array types are not supported yet!" above the requested depth.
std::unique_ptr<IType> recombine_array_type(const IType& type, std::uint32_t depth,
                                            const IType& inner);

// The type reached by indexing a value of type with subset; the first index of an outermost
// pointer selects an element behind it. The result points into type or into a structure
// definition of function. Throws InvalidVELKException when the subset does not fit the type.
const IType& infer_type(const ::velk::Function& function, const IType& type,
                        const symbolic::Subset& subset);
// The same without the outermost pointer step: a pointer at any level is refused.
const IType& infer_type_internal(const ::velk::Function& function, const IType& type,
                                 const symbolic::Subset& subset);

} // namespace types
} // namespace velk
