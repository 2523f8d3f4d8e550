#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

namespace velk::math::blas {

// The element precision of a BLAS node; each value is the character code of the letter that
// names it in BLAS routine names ("cblas_dgemm"). Documents are read only with the listed
// values; a node built in memory may hold any number, and the emitters refuse what they
// cannot call.
enum class BLAS_Precision : std::int32_t {
    h = 'h',  // half
    s = 's',  // single
    d = 'd',  // double
    c = 'c',  // single-precision complex
    z = 'z',  // double-precision complex
};

// The values of the CBLAS enumerators, so they can be handed to a CBLAS library unchanged.
enum class BLAS_Layout : std::int32_t {
    RowMajor = 101,
    ColMajor = 102,
};

enum class BLAS_Transpose : std::int32_t {
    NoTrans = 111,
    Trans = 112,
    ConjTrans = 113,
};

// The listed values of each enumeration, as documents store them.
inline constexpr std::initializer_list<std::int64_t> precisions = {'h', 's', 'd', 'c', 'z'};
inline constexpr std::initializer_list<std::int64_t> layouts = {101, 102};
inline constexpr std::initializer_list<std::int64_t> transposes = {111, 112, 113};

// "cblas_" + the precision's letter + routine, as in "cblas_ddot". Only s and d have
// routines: h throws std::runtime_error "CBLAS has no routine of precision h" (the CBLAS header
// declares none), any other precision "Invalid BLAS_Precision value".
std::string cblas_routine(BLAS_Precision precision, const std::string& routine);

// The CBLAS enumerator names ("CblasRowMajor", "CblasTrans"). A value outside the enumeration
// throws std::runtime_error "Invalid BLAS_Layout value" / "Invalid BLAS_Transpose value".
std::string cblas_text(BLAS_Layout layout);
std::string cblas_text(BLAS_Transpose transpose);

// The short forms of a node's text form ("RowM", "ColM"; "N", "T", "C"), with the same
// failures as cblas_text.
std::string short_text(BLAS_Layout layout);
std::string short_text(BLAS_Transpose transpose);

} // namespace velk::math::blas
