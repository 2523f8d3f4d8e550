#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace velk {
namespace helpers {

// The parts in order with sep between neighbours; "" for no parts.
std::string join(const std::vector<std::string>& parts, const std::string& sep);

// Literal text to a number: "true" is 1, "false" is 0, anything else is read in base 10 with
// the standard conversions (leading blanks and a sign allowed, trailing text ignored), whose
// std::invalid_argument and std::out_of_range errors pass through. A negative value read as
// unsigned is refused with std::out_of_range instead of wrapping around.
std::uint64_t parse_number_unsigned(const std::string& text);
std::int64_t parse_number_signed(const std::string& text);

// Present owning lists as ranges of references (and constant references) to their objects.
template <class T>
T& indirect(const std::unique_ptr<T>& owner) {
    return *owner;
}

template <class T>
const T& add_const(T& object) {
    return object;
}

} // namespace helpers
} // namespace velk
