#pragma once

#include <array>
#include <cstdint>

namespace velk {
namespace types {

// The numbering is external: JSON files store it and vector structure names embed it.
// Signed and unsigned kinds of one width are exactly 5 apart (Int8 2 / UInt8 7, ...).
enum class PrimitiveType : std::uint32_t {
    Void = 0,
    Bool = 1,
    Int8 = 2,
    Int16 = 3,
    Int32 = 4,
    Int64 = 5,
    Int128 = 6,
    UInt8 = 7,
    UInt16 = 8,
    UInt32 = 9,
    UInt64 = 10,
    UInt128 = 11,
    Half = 12,
    BFloat = 13,
    Float = 14,
    Double = 15,
    X86_FP80 = 16,
    FP128 = 17,
    PPC_FP128 = 18,
};

inline constexpr std::uint32_t num_primitive_types = 19;

// The families of kinds. Integer kinds (Bool to UInt128) are the ones a symbol can have.
constexpr bool is_signed_kind(PrimitiveType t) {
    return t >= PrimitiveType::Int8 && t <= PrimitiveType::Int128;
}
constexpr bool is_unsigned_kind(PrimitiveType t) {
    return t >= PrimitiveType::UInt8 && t <= PrimitiveType::UInt128;
}
constexpr bool is_integer_kind(PrimitiveType t) {
    return t >= PrimitiveType::Bool && t <= PrimitiveType::UInt128;
}
constexpr bool is_floating_kind(PrimitiveType t) {
    return t >= PrimitiveType::Half && t <= PrimitiveType::PPC_FP128;
}

// Bit width per kind, indexed by its number. X86_FP80 is 80 bits and Bool 1 bit.
inline constexpr std::array<std::int64_t, num_primitive_types> primitive_type_bit_widths = {
    0, 1, 8, 16, 32, 64, 128, 8, 16, 32, 64, 128, 16, 16, 32, 64, 80, 128, 128,
};

// The kind's name ("Void", "Int32", "PPC_FP128", ...); throws std::invalid_argument
// "Invalid primitive type" for a number above 18.
const char* primitive_type_to_string(PrimitiveType type);

// The kind's bit width; throws std::invalid_argument "Invalid primitive type" above 18.
std::int64_t bit_width(PrimitiveType type);

} // namespace types
} // namespace velk
