#pragma once

#include "types/type.h"

namespace velk {
namespace codegen {

// A container that aliases a value of another type. Created by code generation but a full
// kind of the type model; unlike the other kinds its equality also compares alignment.
class Reference : public types::IType {
public:
    explicit Reference(const types::IType& reference_type);
    Reference(types::StorageType storage_type, std::uint64_t alignment, std::string initializer,
              const types::IType& reference_type);

    types::TypeID type_id() const override { return types::TypeID::Reference; }
    types::PrimitiveType primitive_type() const override {
        return reference_type_->primitive_type();
    }
    bool is_symbol() const override { return false; }
    bool equals(const types::IType& other) const override;
    std::unique_ptr<types::IType> clone() const override;
    std::string print() const override;

    const types::IType& reference_type() const { return *reference_type_; }

private:
    std::unique_ptr<types::IType> reference_type_;
};

} // namespace codegen
} // namespace velk
