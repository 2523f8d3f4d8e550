#pragma once

#include <string>
#include <vector>

#include "codegen/language_extensions/language_extension.h"
#include "symbolic/symbolic.h"

namespace velk::math::blas {

// The conditions under which an emitted BLAS call computes what the node means: the library
// takes its sizes, increments and leading dimensions as C ints, so an Int64 outside that range
// would reach it cut to 32 bits, and it refuses a leading dimension below its minimum. What is
// known when the code is generated is decided then; the rest becomes a test in the generated
// code, whose other branch computes without the library.
// Tests: BLASExpansion.ValuesBeyondACIntGiveWhatTheLoopsGive,
// GEMMNode.EmitsTestsOfWhatBLASTakesAsInts, DotNode.EmitsTheCBLASCallOfItsPrecision and
// tests/python/test_blas.py::test_values_beyond_an_int_or_below_the_minimum_give_the_loops_numbers.
class BLASCallGuard {
public:
    explicit BLASCallGuard(const codegen::LanguageExtension& extension);

    // e lies in the range of a C int.
    void fits_int(const symbolic::Expression& e);
    // e <= INT_MAX, for a value the code has already tested positive.
    void at_most_int_max(const symbolic::Expression& e);
    // e >= minimum.
    void at_least(const symbolic::Expression& e, const symbolic::Expression& minimum);
    // e >= max(1, extent), the least leading dimension BLAS takes for lines `extent` long.
    void at_least_one_and(const symbolic::Expression& e, const symbolic::Expression& extent);
    // (n - 1) * inc, the offset of a vector's far end, lies in the range of a C int: BLAS
    // computes it in an int. Tested in 64 bits, after n and inc are known to fit an int.
    void far_end_fits_int(const symbolic::Expression& n, const symbolic::Expression& inc);

    // Some condition fails whatever the values: the call is never made.
    bool never() const { return never_; }
    // The conjunction of the conditions left to the generated code, each once; empty when all
    // are known to hold.
    std::string condition() const;

private:
    enum class Known { AtLeast, Below, Unknown };
    // Whether a >= b for every value: only where the difference expands to a number, or for a
    // maximum one of whose arguments is known to reach b (the default leading dimension
    // max(1, k) against k).
    static Known compare(const symbolic::Expression& a, const symbolic::Expression& b);
    // Records a condition, tested as `test` where it is not known.
    void require(Known known, const std::string& test);

    const codegen::LanguageExtension& extension_;
    std::vector<std::string> tests_;
    bool never_ = false;
};

} // namespace velk::math::blas
