#pragma once

#include <string>

#include "symbolic/symbolic.h"

namespace velk::stdlib {

// A size or count handed to a C memory function is converted to size_t there, so a negative
// constant becomes a huge request: a failed allocation or a copy far past the buffer. Throws
// InvalidVELKException with `message` when `count` is a negative number; symbolic counts pass.
void check_not_negative(const symbolic::Expression& count, const std::string& message);

} // namespace velk::stdlib
