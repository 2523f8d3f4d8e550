#pragma once

#include <string_view>

namespace velk {

// Container names must stay plain identifiers wherever they are printed (generated code,
// integer-set map text, JSON). Returns the word naming the first refused character found in
// `name`, checking the refused characters in a fixed order (dot, space, parentheses,
// brackets, star, ampersand, bang, tilde, backtick, quotes, semicolon, colon, comma, equal,
// plus and minus signs, slash, percent sign, caret, pipe), or nullptr when the name passes.
// The empty name passes.
const char* refused_name_character(std::string_view name);

} // namespace velk
