#include "types/scalar.h"

namespace velk {
namespace types {

namespace {

constexpr std::uint32_t signedness_distance = 5;

bool in_range(PrimitiveType t, PrimitiveType first, PrimitiveType last) {
    return static_cast<std::uint32_t>(t) >= static_cast<std::uint32_t>(first) &&
           static_cast<std::uint32_t>(t) <= static_cast<std::uint32_t>(last);
}

} // namespace

bool Scalar::is_symbol() const {
    return in_range(primitive_type_, PrimitiveType::Bool, PrimitiveType::UInt128);
}

bool Scalar::equals(const IType& other) const {
    auto* scalar = dynamic_cast<const Scalar*>(&other);
    return scalar && scalar->primitive_type_ == primitive_type_;
}

std::unique_ptr<IType> Scalar::clone() const {
    return std::make_unique<Scalar>(storage_type(), alignment(), initializer(), primitive_type_);
}

std::string Scalar::print() const {
    return std::string("Scalar(") + primitive_type_to_string(primitive_type_) + ")";
}

Scalar Scalar::as_signed() const {
    Scalar result(*this);
    if (in_range(primitive_type_, PrimitiveType::UInt8, PrimitiveType::UInt128)) {
        result.primitive_type_ =
            static_cast<PrimitiveType>(static_cast<std::uint32_t>(primitive_type_) - signedness_distance);
    }
    return result;
}

Scalar Scalar::as_unsigned() const {
    Scalar result(*this);
    if (in_range(primitive_type_, PrimitiveType::Int8, PrimitiveType::Int128)) {
        result.primitive_type_ =
            static_cast<PrimitiveType>(static_cast<std::uint32_t>(primitive_type_) + signedness_distance);
    }
    return result;
}

} // namespace types
} // namespace velk
