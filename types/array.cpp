#include "types/array.h"

namespace velk {
namespace types {

Array::Array(const IType& element_type, symbolic::Expression num_elements)
    : element_type_(nested(element_type)), num_elements_(std::move(num_elements)) {}

Array::Array(StorageType storage_type, std::uint64_t alignment, std::string initializer,
             const IType& element_type, symbolic::Expression num_elements)
    : IType(std::move(storage_type), alignment, std::move(initializer)),
      element_type_(nested(element_type)),
      num_elements_(std::move(num_elements)) {}

bool Array::equals(const IType& other) const {
    auto* array = dynamic_cast<const Array*>(&other);
    if (!array) return false;
    // A count built without one (possible: constructors check nothing) only equals another
    // missing count, instead of dereferencing an empty handle.
    if (!symbolic::null_safe_eq(num_elements_, array->num_elements_)) return false;
    return *element_type_ == *array->element_type_;
}

std::unique_ptr<IType> Array::clone() const {
    return std::make_unique<Array>(storage_type(), alignment(), initializer(), *element_type_,
                                   num_elements_);
}

std::string Array::print() const { return "Array(" + element_type_->print() + ")"; }

} // namespace types
} // namespace velk
