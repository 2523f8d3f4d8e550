/*
 * Gathers the range conditions of one BLAS call and sorts them into known to hold, known to fail,
 * and left for the generated code to test. The public checks each pass a symbolic verdict and the
 * same condition as C text to require. A caller adds its checks first, then reads never() and
 * condition().
 */
#include "library_nodes/math/blas/blas_call_guard.h"

#include <algorithm>
#include <cstdint>
#include <limits>

namespace velk::math::blas {

namespace {

constexpr std::int64_t kIntMax = std::numeric_limits<int>::max();
constexpr std::int64_t kIntMin = std::numeric_limits<int>::min();

} // namespace

BLASCallGuard::BLASCallGuard(const codegen::LanguageExtension& extension)
    : extension_(extension) {}

void BLASCallGuard::fits_int(const symbolic::Expression& e) {
    // The minimum is spelled as a subtraction because 2147483648 does not fit an int literal.
    require(library_nodes::compare(e, symbolic::integer(kIntMin)),
            "(" + extension_.expression(e) + ") >= -2147483647 - 1");
    at_most_int_max(e);
}

void BLASCallGuard::at_most_int_max(const symbolic::Expression& e) {
    // A maximum stays within the bound where each of its arguments does.
    if (symcore::is_a<symcore::Max>(*e)) {
        // For max(1, n) the 1 is settled here and the test left over is on n alone.
        for (const symbolic::Expression& argument : e->get_args()) at_most_int_max(argument);
        return;
    }
    require(library_nodes::compare(symbolic::integer(kIntMax), e),
            "(" + extension_.expression(e) + ") <= 2147483647");
}

void BLASCallGuard::far_end_fits_int(const symbolic::Expression& n,
                                     const symbolic::Expression& inc) {
    // With n = 5 and inc = -3 the offset is 4 * -3 = -12.
    const symbolic::Expression offset =
        symbolic::expand(symbolic::mul(symbolic::sub(n, symbolic::one()), inc));
    // Written out: a product of two ints would be computed, and wrap, in an int.
    const std::string wide = "((long long)(" + extension_.expression(n) + ") - 1) * (long long)(" +
                             extension_.expression(inc) + ")";
    require(library_nodes::compare(offset, symbolic::integer(kIntMin)),
            "(" + wide + ") >= -2147483647 - 1");
    require(library_nodes::compare(symbolic::integer(kIntMax), offset),
            "(" + wide + ") <= 2147483647");
}

void BLASCallGuard::require(library_nodes::Bound known, const std::string& test) {
    if (known == library_nodes::Bound::Holds) return;
    if (known == library_nodes::Bound::Fails) {
        never_ = true;
        return;
    }
    if (std::find(tests_.begin(), tests_.end(), test) == tests_.end()) tests_.push_back(test);
}

// A condition known to fail leaves no text here, so an empty result means "holds" just when
// never() is false.
std::string BLASCallGuard::condition() const {
    std::string text;
    for (const std::string& test : tests_) text += (text.empty() ? "" : " && ") + test;
    return text;
}

} // namespace velk::math::blas
