/*
 * Implements an address type whose pointee is optional: an empty pointee_type_ marks the opaque
 * form, and each method that needs the pointee tests for it first.
 */
#include "types/pointer.h"

#include <optional>

namespace velk {
namespace types {

Pointer::Pointer(const IType& pointee_type) : pointee_type_(nested(pointee_type)) {}

Pointer::Pointer(StorageType storage_type, std::uint64_t alignment, std::string initializer)
    : IType(std::move(storage_type), alignment, std::move(initializer)) {}

Pointer::Pointer(StorageType storage_type, std::uint64_t alignment, std::string initializer,
                 const IType& pointee_type)
    : IType(std::move(storage_type), alignment, std::move(initializer)),
      pointee_type_(nested(pointee_type)) {}

PrimitiveType Pointer::primitive_type() const {
    // Follows nested pointers to the end: a pointer to a pointer to an Int32 scalar gives Int32,
    // and one to an opaque pointer gives Void.
    return pointee_type_ ? pointee_type_->primitive_type() : PrimitiveType::Void;
}

bool Pointer::equals(const IType& other) const {
    auto* pointer = dynamic_cast<const Pointer*>(&other);
    if (!pointer) return false;
    // With a pointee missing on either side, the two are equal only if both lack it; the
    // dereferences below rely on this.
    if (!pointee_type_ || !pointer->pointee_type_) return !pointee_type_ && !pointer->pointee_type_;
    return *pointee_type_ == *pointer->pointee_type_;
}

std::unique_ptr<IType> Pointer::clone() const {
    // The constructor with a pointee takes a reference, which an opaque pointer cannot supply, so
    // each form is rebuilt through its own constructor.
    if (pointee_type_) {
        return std::make_unique<Pointer>(storage_type(), alignment(), initializer(), *pointee_type_);
    }
    return std::make_unique<Pointer>(storage_type(), alignment(), initializer());
}

std::string Pointer::print() const {
    return pointee_type_ ? "Pointer(" + pointee_type_->print() + ")" : "Pointer()";
}

const IType& Pointer::pointee_type() const {
    if (!pointee_type_) throw std::bad_optional_access();
    return *pointee_type_;
}

} // namespace types
} // namespace velk
