#pragma once

#include "types/type.h"

namespace velk {
namespace types {

// One value of a primitive kind. The kind is not checked at construction; printing an
// invalid kind fails.
class Scalar : public IType {
public:
    explicit Scalar(PrimitiveType primitive_type) : primitive_type_(primitive_type) {}
    Scalar(StorageType storage_type, std::uint64_t alignment, std::string initializer,
           PrimitiveType primitive_type)
        : IType(std::move(storage_type), alignment, std::move(initializer)),
          primitive_type_(primitive_type) {}
    Scalar(const Scalar&) = default;
    Scalar& operator=(const Scalar&) = default;

    TypeID type_id() const override { return TypeID::Scalar; }
    PrimitiveType primitive_type() const override { return primitive_type_; }
    bool is_symbol() const override;
    bool equals(const IType& other) const override;
    std::unique_ptr<IType> clone() const override;
    std::string print() const override;

    // Same storage, alignment and initializer; the kind of the other signedness of the same
    // width for integer kinds, any other kind unchanged (Bool has no signedness).
    Scalar as_signed() const;
    Scalar as_unsigned() const;

private:
    PrimitiveType primitive_type_;
};

} // namespace types
} // namespace velk
