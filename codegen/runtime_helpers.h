#pragma once

// Names of the runtime support library's expression helpers. Generated code calls them with
// two operands wherever a symbolic power, minimum or maximum has no plain C spelling.

namespace velk::codegen::runtime {

inline constexpr const char* sym_pow = "__tovan_sym_pow";
inline constexpr const char* min = "__tovan_min";
inline constexpr const char* max = "__tovan_max";

} // namespace velk::codegen::runtime
