/*
 * Translates between C math functions and their C names, all from one constant table indexed by
 * the enumeration's value. The stem and the argument count are read straight from a row, and the
 * name for a given type is the stem plus a suffix. The way back goes through a hash map derived
 * from the same table, so both directions agree by construction.
 */
#include "library_nodes/math/cmath/cmath_function.h"

#include <array>
#include <stdexcept>
#include <unordered_map>

#include "ir/exceptions.h"

namespace velk::math::cmath {

namespace {

// A row left out of the table would still compile: the rows after the gap would answer for the
// wrong function, and the last entry would hold a null stem and 0 inputs.
struct Entry {
    const char* stem;
    std::size_t inputs;
};

// In the order of the enumeration.
constexpr std::array<Entry, num_cmath_functions> table = {{
    {"sin", 1},       {"cos", 1},       {"tan", 1},        {"asin", 1},      {"acos", 1},
    {"atan", 1},      {"atan2", 2},     {"sinh", 1},       {"cosh", 1},      {"tanh", 1},
    {"asinh", 1},     {"acosh", 1},     {"atanh", 1},      {"exp", 1},       {"exp2", 1},
    {"exp10", 1},     {"expm1", 1},     {"log", 1},        {"log10", 1},     {"log2", 1},
    {"log1p", 1},     {"pow", 2},       {"sqrt", 1},       {"cbrt", 1},      {"hypot", 2},
    {"erf", 1},       {"erfc", 1},      {"tgamma", 1},     {"lgamma", 1},    {"fabs", 1},
    {"ceil", 1},      {"floor", 1},     {"trunc", 1},      {"round", 1},     {"lround", 1},
    {"llround", 1},   {"roundeven", 1}, {"nearbyint", 1},  {"rint", 1},      {"lrint", 1},
    {"llrint", 1},    {"fmod", 2},      {"remainder", 2},  {"frexp", 2},     {"ldexp", 2},
    {"modf", 2},      {"scalbn", 2},    {"scalbln", 2},    {"ilogb", 1},     {"logb", 1},
    {"nextafter", 2}, {"nexttoward", 2}, {"copysign", 2},  {"fmax", 2},      {"fmin", 2},
    {"fdim", 2},      {"fma", 3},
}};

// The index is checked: a number outside 0 to 56 cast to the enumeration throws std::out_of_range,
// a negative one included, since it becomes a huge index.
const Entry& entry(CMathFunction function) {
    return table.at(static_cast<std::size_t>(function));
}

} // namespace

const char* cmath_function_to_stem(CMathFunction function) { return entry(function).stem; }

std::size_t cmath_function_inputs(CMathFunction function) { return entry(function).inputs; }

CMathFunction string_to_cmath_function(const std::string& name) {
    // Built once, on first use; a function-local static is safe to initialise from threads.
    static const std::unordered_map<std::string, CMathFunction> names = [] {
        std::unordered_map<std::string, CMathFunction> result;
        for (std::size_t i = 0; i < table.size(); ++i) {
            const std::string stem = table[i].stem;
            // "sqrt", "sqrtf" and "sqrtl" all map to index 22. The suffix is lost here, so a
            // caller who needs the type must compare the name with the stem.
            for (const std::string& form : {stem, stem + "f", stem + "l"}) {
                result.emplace(form, static_cast<CMathFunction>(i));
            }
        }
        return result;
    }();
    auto it = names.find(name);
    if (it == names.end()) throw std::runtime_error("Unknown CMath function: " + name);
    return it->second;
}

std::string cmath_function_name(CMathFunction function, types::PrimitiveType primitive_type) {
    using types::PrimitiveType;
    // Several types share a suffix, so the type cannot be recovered from the name: atan2 gives
    // "atan2f" for Half, BFloat and Float alike.
    switch (primitive_type) {
    case PrimitiveType::Half:
    case PrimitiveType::BFloat:
    case PrimitiveType::Float: return std::string(cmath_function_to_stem(function)) + "f";
    case PrimitiveType::Double: return cmath_function_to_stem(function);
    case PrimitiveType::X86_FP80:
    case PrimitiveType::FP128:
    case PrimitiveType::PPC_FP128: return std::string(cmath_function_to_stem(function)) + "l";
    default:
        throw InvalidVELKException(
            "Unsupported primitive type for C math intrinsic name generation.");
    }
}

} // namespace velk::math::cmath
