/*
 * Searches a header's name and value for control bytes and throws when it finds one, quoting the
 * name in printable form.
 */
#include "remote/header_check.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

namespace velk::passes::rpc {

namespace {

bool is_control(char c) {
    // Where char is signed, bytes from 0x80 up are negative and would pass for less than 0x20, so
    // UTF-8 text would be refused without the cast.
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7f;
}

std::string escaped(const std::string& text) {
    std::string result;
    for (char c : text) {
        if (is_control(c)) {
            // Backslash, x, two digits and the terminating NUL take 5 bytes; a CR becomes \x0d.
            char code[8];
            std::snprintf(code, sizeof(code), "\\x%02x", static_cast<unsigned char>(c));
            result += code;
        } else {
            result += c;
        }
    }
    return result;
}

}  // namespace

bool has_control_character(const std::string& text) {
    return std::any_of(text.begin(), text.end(), is_control);
}

void check_header(const std::string& name, const std::string& value) {
    if (has_control_character(name) || has_control_character(value)) {
        throw std::runtime_error("Request header \"" + escaped(name) +
                                 "\" contains a control character");
    }
}

}  // namespace velk::passes::rpc
