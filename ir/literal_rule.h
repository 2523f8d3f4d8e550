#pragma once

#include <optional>
#include <string_view>

#include "types/type.h"

namespace velk {

// The one rule for literal text that generated code writes as it stands: the data of
// constant nodes, constant returns and type initializers. The builder, validation, the
// document reader and the code printers all apply it, so whatever one of them admits the
// others admit too, and nothing that can carry code reaches a source file.
//
// Admitted forms: decimal and hexadecimal integers, decimal floating-point numbers (each with
// an optional leading sign and the C suffixes), character literals, true and false, INFINITY
// and -INFINITY (floating-point types only), the null pointer "__tovan_nullptr" (pointer
// types only), and brace initializers of these ("{}", "{1, 2}", nested).
//
// For an integer type the literal is read by its C value (0x10 is 16, 'a' is 97, -1u is
// 4294967295, 1.9 converts to 1) and that value must fit the type; an integer literal that no
// 64-bit C integer type holds is refused for every type (C compilers reject it). C has no
// literal of the smallest Int64 ("-9223372036854775808" negates an unsigned one), so its
// expression smallest_int64_literal stands as a literal of that value.

enum class LiteralFault {
    none,
    malformed,     // " is not a valid literal"
    not_integer,   // " has non-integer scalar type": not readable as a number for an integer type
    out_of_range,  // " is out of range of its type"
};

inline constexpr std::string_view smallest_int64_literal = "(-9223372036854775807 - 1)";

LiteralFault literal_fault(std::string_view text, const types::IType& type);

// An integer literal's C value and the type C gives it (Int32, UInt32, Int64 or UInt64: int
// and long of 32 and 64 bits); nothing for text that is no integer literal, or one that no
// 64-bit C integer type holds.
struct IntegerLiteral {
    types::PrimitiveType type;
    __int128 value;
};
std::optional<IntegerLiteral> integer_literal(std::string_view text);

// Throws InvalidVELKException subject + text + the fault's ending (see LiteralFault) unless
// the text passes; subject names the element, as "ConstantNode " or "Return constant ".
void check_literal(std::string_view subject, std::string_view text, const types::IType& type);

// The initializer of the type itself, with the subject "Type initializer ". A pointer's
// initializer initializes what it points to (an external is declared with its pointee type),
// so it is read against the pointee type when there is one.
void check_initializer(const types::IType& type);

// check_initializer for the type and for every type it holds (array elements, pointees,
// parameters).
void check_initializers(const types::IType& type);

} // namespace velk
