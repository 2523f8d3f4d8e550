/*
 * Stops names that could alter generated code from reaching it. The check scans the bytes first,
 * then looks the whole name up among keywords and include macros, and throws at the first rule
 * broken. Two local helpers serve the byte scan: one says what is wrong with a byte, the other
 * makes the name readable for the message.
 */
#include "codegen/language_extensions/printable_name.h"

#include <cstdio>
#include <string>

#include "ir/exceptions.h"
#include "ir/name_rules.h"

namespace velk::codegen {

namespace {

// What the offending character is, or nullptr when it may stand in generated code.
const char* refused_character(unsigned char ch) {
    // The parameter is unsigned, so the UTF-8 byte 0xC3 is 195 and passes; as a signed char it
    // would be -61, below 0x20, and be refused.
    if (ch < 0x20 || ch == 0x7f) return "a control character";
    switch (ch) {
    case '\\': return "a backslash";
    case '#': return "a '#'";
    case '{':
    case '}': return "a brace";
    case '<':
    case '>': return "an angle bracket";
    default: return nullptr;
    }
}

// The name as a readable one-line text: the message must not itself carry the raw bytes.
std::string escaped(std::string_view name) {
    std::string out;
    for (unsigned char ch : name) {
        switch (ch) {
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        case '\r': out += "\\r"; break;
        case '\\': out += "\\\\"; break;
        default:
            if (ch < 0x20 || ch == 0x7f) {
                char buf[8];
                // Four characters and the terminator fit in buf: byte 0x1b becomes \x1b.
                std::snprintf(buf, sizeof buf, "\\x%02x", ch);
                out += buf;
            } else {
                out += static_cast<char>(ch);
            }
        }
    }
    return out;
}

} // namespace

void check_printable_name(std::string_view name) {
    for (unsigned char ch : name) {
        if (const char* what = refused_character(ch)) {
            throw InvalidVELKException("Name \"" + escaped(name) +
                                       "\" cannot be written into generated code: it contains " +
                                       what);
        }
    }
    // The name has passed the byte scan by now, so the messages below can carry it unescaped.
    if (is_keyword(name)) {
        throw InvalidVELKException("Name \"" + std::string(name) +
                                   "\" cannot be written into generated code: it is a C or C++ "
                                   "keyword");
    }
    if (is_include_macro(name)) {
        throw InvalidVELKException("Name \"" + std::string(name) +
                                   "\" cannot be written into generated code: it is a macro of "
                                   "the generated code's headers");
    }
}

} // namespace velk::codegen
