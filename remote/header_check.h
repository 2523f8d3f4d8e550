#pragma once

// libcurl sends header lines verbatim, so a CR or LF inside a name or value would add header
// lines of the caller's choosing. Every header that enters a tuning context passes here first.
// Messages name the header, never its value: values carry access tokens.

#include <string>

namespace velk::passes::rpc {

// True when text holds a byte below 0x20 (CR, LF, NUL, tab, ...) or DEL.
bool has_control_character(const std::string& text);

// std::runtime_error "Request header \"<name>\" contains a control character" when the name or
// the value holds one; control characters of the name are shown escaped (\xNN).
void check_header(const std::string& name, const std::string& value);

}  // namespace velk::passes::rpc
