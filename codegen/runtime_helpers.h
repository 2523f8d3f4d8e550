#pragma once

// Names of the runtime support library's expression helpers. Generated code calls the first
// three with two operands wherever a symbolic power, minimum or maximum has no plain C
// spelling.

namespace velk::codegen::runtime {

inline constexpr const char* sym_pow = "__tovan_sym_pow";
inline constexpr const char* min = "__tovan_min";
inline constexpr const char* max = "__tovan_max";
// One operand: an integer, long double or __float128 value rounded once to BFloat.
inline constexpr const char* to_bf16 = "__tovan_to_bf16";

} // namespace velk::codegen::runtime
