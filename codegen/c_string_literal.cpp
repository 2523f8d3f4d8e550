/*
 * Escapes text one byte at a time into a quoted literal.
 */
#include "codegen/c_string_literal.h"

#include <cstdio>

namespace velk::codegen {

std::string c_string_literal(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    // Read as unsigned, so bytes from 0x80 up are not taken for control characters.
    for (unsigned char ch : text) {
        switch (ch) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        case '\r': out += "\\r"; break;
        default:
            if (ch < 0x20 || ch == 0x7f) {
                // Octal, not hex: a hex escape would swallow a following hex digit.
                char buf[8];
                // Three digits end the escape: byte 1 followed by the character 7 gives \0017,
                // still two characters.
                std::snprintf(buf, sizeof buf, "\\%03o", ch);
                out += buf;
            } else {
                out += static_cast<char>(ch);
            }
        }
    }
    out += '"';
    return out;
}

} // namespace velk::codegen
