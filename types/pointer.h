#pragma once

#include "types/type.h"

namespace velk {
namespace types {

// An address: typed when it has a pointee type, opaque otherwise.
class Pointer : public IType {
public:
    Pointer() = default;
    explicit Pointer(const IType& pointee_type);
    Pointer(StorageType storage_type, std::uint64_t alignment, std::string initializer);
    Pointer(StorageType storage_type, std::uint64_t alignment, std::string initializer,
            const IType& pointee_type);

    TypeID type_id() const override { return TypeID::Pointer; }
    // The pointee's kind, recursively; Void when opaque.
    PrimitiveType primitive_type() const override;
    bool is_symbol() const override { return true; }
    bool equals(const IType& other) const override;
    std::unique_ptr<IType> clone() const override;
    std::string print() const override;

    bool has_pointee_type() const { return pointee_type_ != nullptr; }
    // Throws std::bad_optional_access for an opaque pointer.
    const IType& pointee_type() const;

private:
    std::unique_ptr<IType> pointee_type_;
};

} // namespace types
} // namespace velk
