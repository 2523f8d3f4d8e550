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

BLASCallGuard::Known BLASCallGuard::compare(const symbolic::Expression& a,
                                            const symbolic::Expression& b) {
    const symbolic::Expression difference = symbolic::expand(symbolic::sub(a, b));
    if (symcore::is_a<symcore::Integer>(*difference)) {
        return symcore::down_cast<symcore::Integer>(*difference).is_negative() ? Known::Below
                                                                               : Known::AtLeast;
    }
    if (symcore::is_a<symcore::Max>(*a)) {
        for (const symbolic::Expression& argument : a->get_args()) {
            if (compare(argument, b) == Known::AtLeast) return Known::AtLeast;
        }
    }
    return Known::Unknown;
}

void BLASCallGuard::fits_int(const symbolic::Expression& e) {
    require(compare(e, symbolic::integer(kIntMin)),
            "(" + extension_.expression(e) + ") >= -2147483647 - 1");
    at_most_int_max(e);
}

void BLASCallGuard::at_most_int_max(const symbolic::Expression& e) {
    // A maximum stays within the bound where each of its arguments does.
    if (symcore::is_a<symcore::Max>(*e)) {
        for (const symbolic::Expression& argument : e->get_args()) at_most_int_max(argument);
        return;
    }
    require(compare(symbolic::integer(kIntMax), e),
            "(" + extension_.expression(e) + ") <= 2147483647");
}

void BLASCallGuard::at_least(const symbolic::Expression& e, const symbolic::Expression& minimum) {
    require(compare(e, minimum), "(" + extension_.expression(e) + ") >= (" +
                                     extension_.expression(minimum) + ")");
}

void BLASCallGuard::at_least_one_and(const symbolic::Expression& e,
                                     const symbolic::Expression& extent) {
    if (compare(symbolic::one(), extent) != Known::AtLeast) at_least(e, extent);
    at_least(e, symbolic::one());
}

void BLASCallGuard::far_end_fits_int(const symbolic::Expression& n,
                                     const symbolic::Expression& inc) {
    const symbolic::Expression offset =
        symbolic::expand(symbolic::mul(symbolic::sub(n, symbolic::one()), inc));
    // Written out: a product of two ints would be computed, and wrap, in an int.
    const std::string wide = "((long long)(" + extension_.expression(n) + ") - 1) * (long long)(" +
                             extension_.expression(inc) + ")";
    require(compare(offset, symbolic::integer(kIntMin)), "(" + wide + ") >= -2147483647 - 1");
    require(compare(symbolic::integer(kIntMax), offset), "(" + wide + ") <= 2147483647");
}

void BLASCallGuard::require(Known known, const std::string& test) {
    if (known == Known::AtLeast) return;
    if (known == Known::Below) {
        never_ = true;
        return;
    }
    if (std::find(tests_.begin(), tests_.end(), test) == tests_.end()) tests_.push_back(test);
}

std::string BLASCallGuard::condition() const {
    std::string text;
    for (const std::string& test : tests_) text += (text.empty() ? "" : " && ") + test;
    return text;
}

} // namespace velk::math::blas
