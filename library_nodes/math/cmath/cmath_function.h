#pragma once

#include <cstddef>
#include <string>

#include "types/primitive_type.h"

namespace velk::math::cmath {

// The C math library functions a C math node can call, each named by its stem: the C name
// of its double-precision form. Numbered 0 to 56 without gaps; the numbers are part of the
// Python module's interface.
enum class CMathFunction : int {
    sin, cos, tan, asin, acos, atan, atan2,
    sinh, cosh, tanh, asinh, acosh, atanh,
    exp, exp2, exp10, expm1, log, log10, log2, log1p,
    pow, sqrt, cbrt, hypot,
    erf, erfc, tgamma, lgamma,
    fabs, ceil, floor, trunc, round, lround, llround, roundeven, nearbyint, rint, lrint, llrint,
    fmod, remainder, frexp, ldexp, modf, scalbn, scalbln,
    ilogb, logb,
    nextafter, nexttoward, copysign, fmax, fmin, fdim,
    fma,
};

inline constexpr std::size_t num_cmath_functions = 57;

// The stem, as a string with static storage ("sqrt", "atan2", "llround").
const char* cmath_function_to_stem(CMathFunction function);

// How many values the function takes: 1, 2 or (fma) 3.
std::size_t cmath_function_inputs(CMathFunction function);

// The function one of the 171 C names (stem, stem + "f", stem + "l") belongs to, matched
// exactly. Any other text throws std::runtime_error "Unknown CMath function: " + name.
CMathFunction string_to_cmath_function(const std::string& name);

// The C name that computes the function in a floating-point type: "f" after the stem for
// Half, BFloat and Float, nothing for Double, "l" for X86_FP80, FP128 and PPC_FP128. Any
// other type throws InvalidVELKException
// "Unsupported primitive type for C math intrinsic name generation.".
std::string cmath_function_name(CMathFunction function, types::PrimitiveType primitive_type);

} // namespace velk::math::cmath
