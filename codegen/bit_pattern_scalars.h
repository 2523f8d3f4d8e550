#pragma once

#include <string>

#include "types/type.h"

namespace velk::codegen {

// Half and BFloat scalars cross the generated function's signature as their 16-bit patterns
// (uint16_t): a Half parameter cannot be declared at all, and as floating-point values both
// would travel in vector registers, where a ctypes caller (which has no such type) cannot put
// them. A caller passes and receives the pattern: ctypes.c_uint16 with the value of
// numpy.float16(x).view(numpy.uint16), or the upper half of the float32 pattern for BFloat.

// Whether a parameter or return value of this type crosses as its pattern.
bool crosses_as_bits(const types::IType& type);

// The parameter that carries the pattern of argument `name`; the body reads `name` itself,
// declared at its start from that parameter.
std::string bits_parameter(const std::string& name);

// The pattern of `value` converted to the 16-bit type spelled `type_name`.
std::string as_bits(const std::string& value, const std::string& type_name);

// The value of type `type_name` whose pattern `bits` holds.
std::string from_bits(const std::string& bits, const std::string& type_name);

} // namespace velk::codegen
