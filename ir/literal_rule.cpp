#include "ir/literal_rule.h"

#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>

#include "ir/exceptions.h"
#include "symbolic/symbolic.h"
#include "types/array.h"
#include "types/function_type.h"
#include "types/pointer.h"
#include "types/reference.h"

namespace velk {

namespace {

using types::PrimitiveType;
using Int = __int128;

constexpr Int uint64_limit = (Int(1) << 64) - 1;

// One literal that is not a brace initializer, with its C value.
struct Atom {
    enum class Kind { integer, floating, character, boolean, infinity, null_pointer };
    Kind kind;
    Int value = 0;              // integer, character and boolean kinds
    PrimitiveType type = PrimitiveType::Int32;  // the C type of the integer kind
    long double floating = 0;   // floating kind
    bool too_large = false;     // an integer literal that no 64-bit C type holds
};

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex_digit(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
int hex_value(char c) {
    if (is_digit(c)) return c - '0';
    return (c >= 'a' ? c - 'a' : c - 'A') + 10;
}

// The C type an integer literal gets on this platform (int and unsigned int of 32 bits, long
// and long long of 64), reduced to what matters for its value: width and signedness.
struct IntegerType {
    int bits;
    bool is_signed;
};

// u, l, ul, lu, ll, ull, llu in either case ("lL" is not a suffix). Nothing for anything else.
std::optional<std::pair<bool, int>> integer_suffix(std::string_view suffix) {
    bool is_unsigned = false;
    int longs = 0;
    std::size_t i = 0;
    auto take_u = [&] {
        if (i < suffix.size() && (suffix[i] == 'u' || suffix[i] == 'U')) {
            is_unsigned = true;
            ++i;
        }
    };
    auto take_l = [&] {
        if (i < suffix.size() && (suffix[i] == 'l' || suffix[i] == 'L')) {
            longs = 1;
            if (i + 1 < suffix.size() && suffix[i + 1] == suffix[i]) longs = 2;
            i += longs;
        }
    };
    take_u();
    take_l();
    if (!is_unsigned) take_u();
    if (i != suffix.size()) return std::nullopt;
    return std::make_pair(is_unsigned, longs);
}

// The first of the candidate types that holds the magnitude, as C picks it; a decimal
// literal too large for every signed type is taken as unsigned long long, as clang does.
IntegerType integer_literal_type(Int magnitude, bool decimal, bool is_unsigned, int longs) {
    const Int int_max = (Int(1) << 31) - 1;
    const Int uint_max = (Int(1) << 32) - 1;
    const Int long_max = (Int(1) << 63) - 1;
    if (longs == 0) {
        if (!is_unsigned && magnitude <= int_max) return {32, true};
        if ((is_unsigned || !decimal) && magnitude <= uint_max) return {32, false};
    }
    if (!is_unsigned && magnitude <= long_max) return {64, true};
    return {64, false};
}

// Digits, then an optional fraction and exponent: the floating form when a point or an
// exponent is present. Returns the length read, 0 when the text does not start with a number.
std::size_t decimal_number_length(std::string_view text, bool& floating) {
    std::size_t i = 0;
    bool digits = false;
    while (i < text.size() && is_digit(text[i])) ++i, digits = true;
    floating = false;
    if (i < text.size() && text[i] == '.') {
        floating = true;
        ++i;
        while (i < text.size() && is_digit(text[i])) ++i, digits = true;
    }
    if (!digits) return 0;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        std::size_t j = i + 1;
        if (j < text.size() && (text[j] == '+' || text[j] == '-')) ++j;
        if (j >= text.size() || !is_digit(text[j])) return 0;
        while (j < text.size() && is_digit(text[j])) ++j;
        floating = true;
        i = j;
    }
    return i;
}

std::optional<Atom> read_number(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    Atom atom{Atom::Kind::integer};
    Int magnitude = 0;
    bool decimal = true;
    std::string_view suffix;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        decimal = false;
        std::size_t i = 2;
        while (i < text.size() && is_hex_digit(text[i])) {
            magnitude = magnitude * 16 + hex_value(text[i]);
            if (magnitude > uint64_limit) atom.too_large = true, magnitude = uint64_limit + 1;
            ++i;
        }
        if (i == 2) return std::nullopt;
        suffix = text.substr(i);
    } else {
        bool floating = false;
        const std::size_t length = decimal_number_length(text, floating);
        if (length == 0) return std::nullopt;
        suffix = text.substr(length);
        if (floating) {
            if (!(suffix.empty() || suffix == "f" || suffix == "F" || suffix == "l" ||
                  suffix == "L")) {
                return std::nullopt;
            }
            atom.kind = Atom::Kind::floating;
            const std::string number(text.substr(0, length));
            atom.floating = std::strtold(number.c_str(), nullptr);
            if (negative) atom.floating = -atom.floating;
            return atom;
        }
        // A leading zero makes an octal literal in C, which would read differently.
        if (length > 1 && text[0] == '0') return std::nullopt;
        for (std::size_t i = 0; i < length; ++i) {
            magnitude = magnitude * 10 + (text[i] - '0');
            if (magnitude > uint64_limit) atom.too_large = true, magnitude = uint64_limit + 1;
        }
    }
    const auto parsed_suffix = integer_suffix(suffix);
    if (!parsed_suffix) return std::nullopt;
    if (atom.too_large) return atom;
    const auto [is_unsigned, longs] = *parsed_suffix;
    const IntegerType type = integer_literal_type(magnitude, decimal, is_unsigned, longs);
    atom.type = type.bits == 32 ? (type.is_signed ? PrimitiveType::Int32 : PrimitiveType::UInt32)
                                : (type.is_signed ? PrimitiveType::Int64 : PrimitiveType::UInt64);
    // Negating an unsigned value wraps around.
    if (!negative) {
        atom.value = magnitude;
    } else if (type.is_signed) {
        atom.value = -magnitude;
    } else {
        const Int modulus = Int(1) << type.bits;
        atom.value = (modulus - magnitude) % modulus;
    }
    return atom;
}

// 'x', or one escape: \n and the other single-character escapes, up to three octal digits,
// or \x and hexadecimal digits. Bytes above 0x7f read as the signed char they are here.
std::optional<Atom> read_character(std::string_view text) {
    if (text.size() < 3 || text.front() != '\'' || text.back() != '\'') return std::nullopt;
    std::string_view body = text.substr(1, text.size() - 2);
    Int value = 0;
    if (body.size() == 1) {
        const unsigned char c = static_cast<unsigned char>(body[0]);
        if (c < 0x20 || c > 0x7e || c == '\'' || c == '\\') return std::nullopt;
        value = c;
    } else if (body.front() == '\\') {
        std::string_view escape = body.substr(1);
        static constexpr std::string_view simple = "n\nt\tr\rv\vf\fa\ab\b\\\\''\"\"??";
        if (escape.size() == 1 && simple.find(escape[0]) != std::string_view::npos &&
            simple.find(escape[0]) % 2 == 0) {
            value = static_cast<unsigned char>(simple[simple.find(escape[0]) + 1]);
        } else if (!escape.empty() && escape.size() <= 3 &&
                   escape.find_first_not_of("01234567") == std::string_view::npos) {
            for (char c : escape) value = value * 8 + (c - '0');
        } else if (escape.size() >= 2 && escape.size() <= 3 && escape[0] == 'x' &&
                   is_hex_digit(escape[1]) && (escape.size() == 2 || is_hex_digit(escape[2]))) {
            for (char c : escape.substr(1)) value = value * 16 + hex_value(c);
        } else {
            return std::nullopt;
        }
        if (value > 0xff) return std::nullopt;
        if (value > 0x7f) value -= 0x100;
    } else {
        return std::nullopt;
    }
    Atom atom{Atom::Kind::character};
    atom.value = value;
    return atom;
}

std::optional<Atom> read_atom(std::string_view text) {
    if (text == "true" || text == "false") {
        Atom atom{Atom::Kind::boolean};
        atom.value = text == "true" ? 1 : 0;
        return atom;
    }
    if (text == "INFINITY" || text == "-INFINITY") return Atom{Atom::Kind::infinity};
    if (text == smallest_int64_literal) {
        Atom atom{Atom::Kind::integer};
        atom.value = -(Int(1) << 63);
        atom.type = PrimitiveType::Int64;
        return atom;
    }
    if (text == symbolic::__nullptr__()->get_name()) return Atom{Atom::Kind::null_pointer};
    if (!text.empty() && text.front() == '\'') return read_character(text);
    return read_number(text);
}

struct Range {
    Int min;
    Int max;
};

std::optional<Range> integer_range(PrimitiveType type) {
    auto bits = [](int width) { return (Int(1) << width) - 1; };
    switch (type) {
        case PrimitiveType::Bool: return Range{0, 1};
        case PrimitiveType::Int8: return Range{-bits(7) - 1, bits(7)};
        case PrimitiveType::Int16: return Range{-bits(15) - 1, bits(15)};
        case PrimitiveType::Int32: return Range{-bits(31) - 1, bits(31)};
        case PrimitiveType::Int64: return Range{-bits(63) - 1, bits(63)};
        case PrimitiveType::Int128: return Range{-bits(126) * 2 - 2, bits(126) * 2 + 1};
        case PrimitiveType::UInt8: return Range{0, bits(8)};
        case PrimitiveType::UInt16: return Range{0, bits(16)};
        case PrimitiveType::UInt32: return Range{0, bits(32)};
        case PrimitiveType::UInt64: return Range{0, bits(64)};
        // A literal never exceeds 64 bits, so the largest signed value bounds nothing here.
        case PrimitiveType::UInt128: return Range{0, bits(126) * 2 + 1};
        default: return std::nullopt;
    }
}

LiteralFault atom_fault(const Atom& atom, const types::IType* type) {
    if (atom.too_large) return LiteralFault::out_of_range;
    if (type == nullptr) return LiteralFault::none;
    const types::TypeID id = type->type_id();
    if (id == types::TypeID::Pointer) {
        const bool address = (atom.kind == Atom::Kind::integer && atom.value >= 0) ||
                             atom.kind == Atom::Kind::null_pointer;
        return address ? LiteralFault::none : LiteralFault::malformed;
    }
    if (id != types::TypeID::Scalar) return LiteralFault::none;
    const PrimitiveType primitive = type->primitive_type();
    if (const auto range = integer_range(primitive)) {
        if (atom.kind == Atom::Kind::infinity || atom.kind == Atom::Kind::null_pointer) {
            return LiteralFault::not_integer;
        }
        if (atom.kind == Atom::Kind::floating) {
            // A floating value converts by dropping its fraction; beyond the range the
            // conversion has no defined result.
            const long double whole = std::trunc(atom.floating);
            const bool fits = whole >= static_cast<long double>(range->min) &&
                              whole <= static_cast<long double>(range->max);
            return fits ? LiteralFault::none : LiteralFault::out_of_range;
        }
        const bool fits = atom.value >= range->min && atom.value <= range->max;
        return fits ? LiteralFault::none : LiteralFault::out_of_range;
    }
    if (types::is_floating_kind(primitive)) {
        return atom.kind == Atom::Kind::null_pointer ? LiteralFault::malformed : LiteralFault::none;
    }
    // Void: only the form is checked.
    return LiteralFault::none;
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

void skip_blanks(std::string_view text, std::size_t& i) {
    while (i < text.size() && is_blank(text[i])) ++i;
}

// The type of the elements of a brace initializer of type: the element type of an array, the
// scalar or pointer itself; no type (only the form is checked) for the others.
const types::IType* element_type(const types::IType* type) {
    if (type == nullptr) return nullptr;
    switch (type->type_id()) {
        case types::TypeID::Array: return &static_cast<const types::Array*>(type)->element_type();
        case types::TypeID::Scalar:
        case types::TypeID::Pointer: return type;
        default: return nullptr;
    }
}

LiteralFault fault_of(std::string_view text, const types::IType* type, int depth);

// "{", elements separated by commas (a trailing comma allowed), "}". A scalar or pointer
// takes at most one element.
LiteralFault brace_fault(std::string_view text, const types::IType* type, int depth) {
    // Deeper nesting than any type of a function could use is not worth reading.
    if (depth > 64 || text.size() < 2 || text.back() != '}') return LiteralFault::malformed;
    const types::IType* elements = element_type(type);
    const bool single = type != nullptr && (type->type_id() == types::TypeID::Scalar ||
                                            type->type_id() == types::TypeID::Pointer);
    std::size_t i = 1;
    const std::size_t end = text.size() - 1;
    std::size_t count = 0;
    LiteralFault worst = LiteralFault::none;
    skip_blanks(text, i);
    while (i < end) {
        // An element ends at the comma or closing brace of this level.
        std::size_t j = i;
        int nesting = 0;
        bool quoted = false;
        for (; j < end; ++j) {
            const char c = text[j];
            if (quoted) {
                if (c == '\\') ++j;
                else if (c == '\'') quoted = false;
            } else if (c == '\'') {
                quoted = true;
            } else if (c == '{') {
                ++nesting;
            } else if (c == '}') {
                if (--nesting < 0) return LiteralFault::malformed;
            } else if (c == ',' && nesting == 0) {
                break;
            }
        }
        if (quoted || nesting != 0) return LiteralFault::malformed;
        std::size_t last = j;
        while (last > i && is_blank(text[last - 1])) --last;
        if (last == i) return LiteralFault::malformed;  // an empty element
        const LiteralFault fault = fault_of(text.substr(i, last - i), elements, depth + 1);
        if (fault == LiteralFault::malformed) return fault;
        if (worst == LiteralFault::none) worst = fault;
        ++count;
        i = j;
        if (i < end) {  // at a comma
            ++i;
            skip_blanks(text, i);
        }
    }
    if (single && count > 1) return LiteralFault::malformed;
    return worst;
}

LiteralFault fault_of(std::string_view text, const types::IType* type, int depth) {
    if (!text.empty() && text.front() == '{') return brace_fault(text, type, depth);
    if (const std::optional<Atom> atom = read_atom(text)) return atom_fault(*atom, type);
    // Text that is no literal at all: for an integer type the number it should have been.
    if (type != nullptr && type->type_id() == types::TypeID::Scalar &&
        integer_range(type->primitive_type())) {
        return LiteralFault::not_integer;
    }
    return LiteralFault::malformed;
}

const char* ending(LiteralFault fault) {
    switch (fault) {
        case LiteralFault::malformed: return " is not a valid literal";
        case LiteralFault::not_integer: return " has non-integer scalar type";
        case LiteralFault::out_of_range: return " is out of range of its type";
        case LiteralFault::none: break;
    }
    return "";
}

} // namespace

std::optional<IntegerLiteral> integer_literal(std::string_view text) {
    const std::optional<Atom> atom = read_atom(text);
    if (!atom || atom->kind != Atom::Kind::integer || atom->too_large) return std::nullopt;
    return IntegerLiteral{atom->type, atom->value};
}

LiteralFault literal_fault(std::string_view text, const types::IType& type) {
    return fault_of(text, &type, 0);
}

void check_literal(std::string_view subject, std::string_view text, const types::IType& type) {
    const LiteralFault fault = literal_fault(text, type);
    if (fault != LiteralFault::none) {
        throw InvalidVELKException(std::string(subject) + std::string(text) + ending(fault));
    }
}

void check_initializer(const types::IType& type) {
    if (type.initializer().empty()) return;
    const types::IType* initialized = &type;
    if (type.type_id() == types::TypeID::Pointer) {
        const auto& pointer = static_cast<const types::Pointer&>(type);
        if (pointer.has_pointee_type()) initialized = &pointer.pointee_type();
    }
    check_literal("Type initializer ", type.initializer(), *initialized);
}

void check_initializers(const types::IType& type) {
    switch (type.type_id()) {
        case types::TypeID::Array:
            check_initializers(static_cast<const types::Array&>(type).element_type());
            break;
        case types::TypeID::Pointer: {
            const auto& pointer = static_cast<const types::Pointer&>(type);
            if (pointer.has_pointee_type()) check_initializers(pointer.pointee_type());
            break;
        }
        case types::TypeID::Function: {
            const auto& function = static_cast<const types::Function&>(type);
            check_initializers(function.return_type());
            for (std::size_t i = 0; i < function.num_params(); ++i) {
                check_initializers(
                    function.param_type(symcore::integer(static_cast<long long>(i))));
            }
            break;
        }
        case types::TypeID::Reference:
            check_initializers(static_cast<const codegen::Reference&>(type).reference_type());
            break;
        default: break;
    }
    check_initializer(type);
}

} // namespace velk
