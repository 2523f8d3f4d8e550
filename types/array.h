#pragma once

#include "types/type.h"

namespace velk {
namespace types {

// A sequence of elements of one type; the length may be symbolic.
class Array : public IType {
public:
    Array(const IType& element_type, symbolic::Expression num_elements);
    Array(StorageType storage_type, std::uint64_t alignment, std::string initializer,
          const IType& element_type, symbolic::Expression num_elements);

    TypeID type_id() const override { return TypeID::Array; }
    PrimitiveType primitive_type() const override { return element_type_->primitive_type(); }
    bool is_symbol() const override { return false; }
    // Element counts compare structurally, without simplification.
    bool equals(const IType& other) const override;
    std::unique_ptr<IType> clone() const override;
    // The element count is not shown.
    std::string print() const override;

    const IType& element_type() const { return *element_type_; }
    symbolic::Expression num_elements() const { return num_elements_; }

private:
    std::unique_ptr<IType> element_type_;
    symbolic::Expression num_elements_;
};

} // namespace types
} // namespace velk
