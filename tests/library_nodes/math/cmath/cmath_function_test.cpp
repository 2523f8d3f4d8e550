/*
 * Checks the mapping between C math names and CMathFunction in both directions. A name goes in
 * through string_to_cmath_function, with or without an f or l suffix, and comes out of
 * cmath_function_name, which picks the suffix from the primitive type. Two tests cast every index
 * below num_cmath_functions to CMathFunction, so the enumerators have to be numbered from zero
 * without gaps.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "ir/name_rules.h"
#include "library_nodes/math/cmath/cmath_function.h"
#include "support/expect_error.h"

namespace velk::math::cmath {
namespace {

using test_support::error_of;
using test_support::expect_invalid;
using types::PrimitiveType;

TEST(CMathFunction, EveryCNameFindsItsFunction) {
    std::set<std::string> names;
    std::size_t two_inputs = 0;
    for (std::size_t i = 0; i < num_cmath_functions; ++i) {
        const auto function = static_cast<CMathFunction>(i);
        const std::string stem = cmath_function_to_stem(function);
        for (const std::string& name : {stem, stem + "f", stem + "l"}) {
            EXPECT_EQ(string_to_cmath_function(name), function) << name;
            names.insert(name);
        }
        two_inputs += cmath_function_inputs(function) == 2;
    }
    // Each name has to parse back to its own function, so no two functions can share a spelling
    // and the set ends up with three names per function: 171 is 3 * 57.
    EXPECT_EQ(names.size(), 171u);
    EXPECT_EQ(two_inputs, 16u);

    // Stems ending in f or l are whole names, not suffixed forms of shorter ones.
    const struct {
        const char* name;
        int number;
    } cases[] = {{"sinl", 0},      {"fmal", 56},  {"exp10f", 15}, {"llroundl", 35},
                 {"erf", 25},      {"erff", 25},  {"modf", 45},   {"modff", 45},
                 {"ceil", 30},     {"ceill", 30}, {"atan2", 6},   {"roundeven", 36}};
    for (const auto& c : cases) {
        // The loop above passes for any order of the enumerators as long as both directions agree;
        // these fixed numbers are what catches a reordering.
        EXPECT_EQ(static_cast<int>(string_to_cmath_function(c.name)), c.number) << c.name;
    }
    EXPECT_EQ(cmath_function_inputs(CMathFunction::fma), 3u);
    EXPECT_EQ(cmath_function_inputs(CMathFunction::modf), 2u);
    EXPECT_EQ(cmath_function_inputs(CMathFunction::ilogb), 1u);
}

// A generated function of such a name would clash with the header's declaration of the call.
TEST(CMathFunction, EveryCNameIsRefusedAsAFunctionName) {
    for (std::size_t i = 0; i < num_cmath_functions; ++i) {
        // One type for each spelling: Float gives the f form, Double the bare stem and X86_FP80
        // the l form.
        for (PrimitiveType type :
             {PrimitiveType::Float, PrimitiveType::Double, PrimitiveType::X86_FP80}) {
            const std::string name = cmath_function_name(static_cast<CMathFunction>(i), type);
            const char* problem = function_name_problem(name);
            EXPECT_STREQ(problem, "is a function the generated code calls") << name;
        }
    }
}

TEST(CMathFunction, OtherNamesAreRefused) {
    // Matching is exact: case, blanks and a namespace prefix all count, and only one suffix is
    // taken off, so "sinff" does not fall back to sin.
    for (const std::string name : {"SIN", " sin", "sin ", "std::sin", "", "sine", "sinff"}) {
        EXPECT_EQ(error_of([&] { string_to_cmath_function(name); }),
                  "Unknown CMath function: " + name);
    }
}

TEST(CMathFunction, TheCNameFollowsTheType) {
    const struct {
        CMathFunction function;
        PrimitiveType type;
        const char* name;
    } cases[] = {
        {CMathFunction::fma, PrimitiveType::Float, "fmaf"},
        {CMathFunction::ceil, PrimitiveType::X86_FP80, "ceill"},
        {CMathFunction::erf, PrimitiveType::Double, "erf"},
        {CMathFunction::sqrt, PrimitiveType::Half, "sqrtf"},
        {CMathFunction::sqrt, PrimitiveType::BFloat, "sqrtf"},
        {CMathFunction::sqrt, PrimitiveType::FP128, "sqrtl"},
        {CMathFunction::sqrt, PrimitiveType::PPC_FP128, "sqrtl"},
    };
    for (const auto& c : cases) EXPECT_EQ(cmath_function_name(c.function, c.type), c.name);
    // Integer and boolean types have no suffix to map to, so they throw and do not fall back to
    // the Double name.
    for (PrimitiveType type : {PrimitiveType::Int32, PrimitiveType::Bool}) {
        expect_invalid([&] { cmath_function_name(CMathFunction::sqrt, type); },
                       "Unsupported primitive type for C math intrinsic name generation.");
    }
}

} // namespace
} // namespace velk::math::cmath
