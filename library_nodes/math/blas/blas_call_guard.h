#pragma once

#include <string>
#include <vector>

#include "codegen/language_extensions/language_extension.h"
#include "library_nodes/parameter_bound.h"
#include "symbolic/symbolic.h"

namespace velk::math::blas {

// The conditions under which an emitted BLAS call computes what the node means: the library
// takes its sizes, increments and leading dimensions as C ints, so an Int64 outside that range
// would reach it cut to 32 bits. What is known when the code is generated is decided then; the
// rest becomes a test in the generated code, whose other branch computes without the library.
// (Values the node itself refuses, a leading dimension below its minimum, are the node's
// parameter bounds: library_nodes/parameter_bound.h.)
// Tests: BLASExpansion.ValuesBeyondACIntGiveWhatTheLoopsGive,
// GEMMNode.EmitsTestsOfWhatBLASTakesAsInts, DotNode.EmitsTheCBLASCallOfItsPrecision and
// tests/python/test_blas.py::test_values_beyond_an_int_give_the_loops_numbers.
class BLASCallGuard {
public:
    explicit BLASCallGuard(const codegen::LanguageExtension& extension);

    // e lies in the range of a C int.
    void fits_int(const symbolic::Expression& e);
    // e <= INT_MAX, for a value the code has already tested positive.
    void at_most_int_max(const symbolic::Expression& e);
    // (n - 1) * inc, the offset of a vector's far end, lies in the range of a C int: BLAS
    // computes it in an int. Tested in 64 bits, after n and inc are known to fit an int.
    void far_end_fits_int(const symbolic::Expression& n, const symbolic::Expression& inc);

    // Some condition fails whatever the values: the call is never made.
    bool never() const { return never_; }
    // The conjunction of the conditions left to the generated code, each once; empty when all
    // are known to hold.
    std::string condition() const;

private:
    // Records a condition, tested as `test` where it is not known.
    void require(library_nodes::Bound known, const std::string& test);

    const codegen::LanguageExtension& extension_;
    std::vector<std::string> tests_;
    bool never_ = false;
};

} // namespace velk::math::blas
