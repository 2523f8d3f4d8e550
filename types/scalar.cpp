/*
 * Implements a one-value type that is driven by its primitive kind: equality and use as a symbol
 * look at the kind alone, and a change of signedness shifts the kind's number in a copy.
 */
#include "types/scalar.h"

namespace velk {
namespace types {

namespace {

constexpr std::uint32_t signedness_distance = 5;

} // namespace

bool Scalar::is_symbol() const { return is_integer_kind(primitive_type_); }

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
    // Only unsigned kinds may be shifted: UInt32 is 9 and becomes 4, Int32, whereas Float, 14,
    // would turn into UInt32.
    if (is_unsigned_kind(primitive_type_)) {
        result.primitive_type_ =
            static_cast<PrimitiveType>(static_cast<std::uint32_t>(primitive_type_) - signedness_distance);
    }
    return result;
}

Scalar Scalar::as_unsigned() const {
    Scalar result(*this);
    // Int64 is 5 and becomes 10, UInt64; without the test Bool, 1, would turn into 6, Int128.
    if (is_signed_kind(primitive_type_)) {
        result.primitive_type_ =
            static_cast<PrimitiveType>(static_cast<std::uint32_t>(primitive_type_) + signedness_distance);
    }
    return result;
}

} // namespace types
} // namespace velk
