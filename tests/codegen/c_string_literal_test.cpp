#include <gtest/gtest.h>

#include <string>

#include "codegen/c_string_literal.h"

namespace velk::codegen {
namespace {

TEST(CStringLiteral, EscapesOnlyWhatCannotStandInALiteral) {
    struct Case {
        std::string text, literal;
    };
    const Case cases[] = {
        {"", "\"\""},
        {"/out/arg_captures", "\"/out/arg_captures\""},
        {"say \"hi\"\\", "\"say \\\"hi\\\"\\\\\""},
        {"a\nb\tc\r", "\"a\\nb\\tc\\r\""},
        // Octal, three digits: a following digit must not join the escape.
        {std::string("\x01") + "7\x7f", "\"\\0017\\177\""},
        {std::string("nul\0x", 5), "\"nul\\000x\""},
        {"caf\xc3\xa9", "\"caf\xc3\xa9\""}, // UTF-8 passes through
    };
    for (const Case& c : cases) EXPECT_EQ(c_string_literal(c.text), c.literal) << c.text;
}

} // namespace
} // namespace velk::codegen
