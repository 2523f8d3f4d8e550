#pragma once

#include <string>
#include <string_view>

namespace velk::codegen {

// `text` as a C/C++ string literal, quotes included: backslashes, double quotes and control
// characters are escaped so any text reaches the compiled program byte for byte.
std::string c_string_literal(std::string_view text);

} // namespace velk::codegen
