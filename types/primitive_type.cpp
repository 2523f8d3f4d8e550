/*
 * Turns a primitive kind into its name or its bit width. The name comes from a switch over the
 * enumerators, the width from the header's table indexed by the kind's number, and a number
 * outside the enumeration gets the same exception from both.
 */
#include "types/primitive_type.h"

#include <stdexcept>

namespace velk {
namespace types {

const char* primitive_type_to_string(PrimitiveType type) {
    switch (type) {
        case PrimitiveType::Void: return "Void";
        case PrimitiveType::Bool: return "Bool";
        case PrimitiveType::Int8: return "Int8";
        case PrimitiveType::Int16: return "Int16";
        case PrimitiveType::Int32: return "Int32";
        case PrimitiveType::Int64: return "Int64";
        case PrimitiveType::Int128: return "Int128";
        case PrimitiveType::UInt8: return "UInt8";
        case PrimitiveType::UInt16: return "UInt16";
        case PrimitiveType::UInt32: return "UInt32";
        case PrimitiveType::UInt64: return "UInt64";
        case PrimitiveType::UInt128: return "UInt128";
        case PrimitiveType::Half: return "Half";
        case PrimitiveType::BFloat: return "BFloat";
        case PrimitiveType::Float: return "Float";
        case PrimitiveType::Double: return "Double";
        case PrimitiveType::X86_FP80: return "X86_FP80";
        case PrimitiveType::FP128: return "FP128";
        case PrimitiveType::PPC_FP128: return "PPC_FP128";
    }
    // Reached only by a number cast into the enum, such as 19. The switch has no default, so
    // compilers can warn when a new kind lacks a name.
    throw std::invalid_argument("Invalid primitive type");
}

std::int64_t bit_width(PrimitiveType type) {
    auto index = static_cast<std::uint32_t>(type);
    // The array's operator[] checks nothing, so the bound is tested first; Int32 is 4 and reads
    // entry 4, which is 32.
    if (index >= num_primitive_types) throw std::invalid_argument("Invalid primitive type");
    return primitive_type_bit_widths[index];
}

} // namespace types
} // namespace velk
