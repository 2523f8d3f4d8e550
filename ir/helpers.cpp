#include "ir/helpers.h"

#include <cctype>
#include <stdexcept>

namespace velk {
namespace helpers {

std::string join(const std::vector<std::string>& parts, const std::string& sep) {
    std::string result;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) result += sep;
        result += parts[i];
    }
    return result;
}

std::uint64_t parse_number_unsigned(const std::string& text) {
    if (text == "false") return 0;
    if (text == "true") return 1;
    const unsigned long long value = std::stoull(text);
    // stoull accepts a minus sign and negates modulo 2^64; a literal such as "-1" would
    // silently become the largest value.
    std::size_t pos = 0;
    while (pos < text.size() && std::isspace(static_cast<unsigned char>(text[pos]))) ++pos;
    if (value != 0 && pos < text.size() && text[pos] == '-') {
        throw std::out_of_range("Negative number cannot be read as unsigned: " + text);
    }
    return value;
}

std::int64_t parse_number_signed(const std::string& text) {
    if (text == "false") return 0;
    if (text == "true") return 1;
    return std::stoll(text);
}

} // namespace helpers
} // namespace velk
