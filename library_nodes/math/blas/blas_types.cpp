/*
 * Turns the BLAS enumerations into the text used in generated calls and in the short form of a
 * node. A value that has no text throws, so no call with a made-up name or argument is produced.
 */
#include "library_nodes/math/blas/blas_types.h"

#include <stdexcept>

namespace velk::math::blas {

std::string cblas_routine(BLAS_Precision precision, const std::string& routine) {
    switch (precision) {
    // The CBLAS header declares no half-precision routine: a call would fail only in clang.
    case BLAS_Precision::h: throw std::runtime_error("CBLAS has no routine of precision h");
    case BLAS_Precision::s:
    case BLAS_Precision::d:
        // The enumerator's value is the letter itself: precision s with routine "dot" gives
        // "cblas_sdot".
        return "cblas_" + std::string(1, static_cast<char>(precision)) + routine;
    // The complex precisions c and z end up here too, along with numbers outside the enumeration.
    default: throw std::runtime_error("Invalid BLAS_Precision value");
    }
}

std::string cblas_text(BLAS_Layout layout) {
    switch (layout) {
    case BLAS_Layout::RowMajor: return "CblasRowMajor";
    case BLAS_Layout::ColMajor: return "CblasColMajor";
    }
    // Reached by a number cast to the enumeration, such as 0. Without the throw, control would run
    // off the end of a function that must return a string.
    throw std::runtime_error("Invalid BLAS_Layout value");
}

std::string cblas_text(BLAS_Transpose transpose) {
    switch (transpose) {
    case BLAS_Transpose::NoTrans: return "CblasNoTrans";
    case BLAS_Transpose::Trans: return "CblasTrans";
    case BLAS_Transpose::ConjTrans: return "CblasConjTrans";
    }
    throw std::runtime_error("Invalid BLAS_Transpose value");
}

std::string short_text(BLAS_Layout layout) {
    switch (layout) {
    case BLAS_Layout::RowMajor: return "RowM";
    case BLAS_Layout::ColMajor: return "ColM";
    }
    throw std::runtime_error("Invalid BLAS_Layout value");
}

std::string short_text(BLAS_Transpose transpose) {
    switch (transpose) {
    case BLAS_Transpose::NoTrans: return "N";
    case BLAS_Transpose::Trans: return "T";
    case BLAS_Transpose::ConjTrans: return "C";
    }
    throw std::runtime_error("Invalid BLAS_Transpose value");
}

} // namespace velk::math::blas
