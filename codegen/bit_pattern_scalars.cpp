/*
 * Picks the scalars that travel as 16-bit patterns and builds the source text of the casts in both
 * directions.
 */
#include "codegen/bit_pattern_scalars.h"

namespace velk::codegen {

bool crosses_as_bits(const types::IType& type) {
    return type.type_id() == types::TypeID::Scalar &&
           (type.primitive_type() == types::PrimitiveType::Half ||
            type.primitive_type() == types::PrimitiveType::BFloat);
}

std::string bits_parameter(const std::string& name) { return "__tovan_bits_" + name; }

// The inner cast matters: a bit cast needs operand and result of equal size, and value may have a
// wider type.
std::string as_bits(const std::string& value, const std::string& type_name) {
    return "__builtin_bit_cast(uint16_t, (" + type_name + ") (" + value + "))";
}

std::string from_bits(const std::string& bits, const std::string& type_name) {
    return "__builtin_bit_cast(" + type_name + ", " + bits + ")";
}

} // namespace velk::codegen
