#include "ir/data_flow/constant_node.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string_view>

#include "ir/data_flow/data_flow_graph.h"
#include "ir/exceptions.h"
#include "ir/function.h"
#include "ir/helpers.h"
#include "ir/name_rules.h"
#include "symbolic/symbolic.h"
#include "types/scalar.h"

namespace velk::data_flow {

ConstantNode::ConstantNode(std::uint64_t element_id, const DebugInfo& debug_info,
                           graph::Vertex vertex, DataFlowGraph& parent, const std::string& data,
                           const types::IType& type)
    : AccessNode(element_id, debug_info, vertex, parent, data), type_(type.clone()) {}

namespace {

using types::PrimitiveType;

struct IntegerRange {
    std::int64_t min;
    std::int64_t max;
};

// The values an integer literal of this scalar type may take, or nothing when literals of the
// type are not read as integers. Int128 and UInt128 literals are taken as they are.
std::optional<IntegerRange> integer_range(const types::IType& type) {
    if (type.type_id() != types::TypeID::Scalar) {
        return std::nullopt;
    }
    constexpr std::int64_t int64_max = std::numeric_limits<std::int64_t>::max();
    switch (type.primitive_type()) {
        case PrimitiveType::Bool: return IntegerRange{0, 1};
        case PrimitiveType::Int8: return IntegerRange{INT8_MIN, INT8_MAX};
        case PrimitiveType::Int16: return IntegerRange{INT16_MIN, INT16_MAX};
        case PrimitiveType::Int32: return IntegerRange{INT32_MIN, INT32_MAX};
        case PrimitiveType::Int64: return IntegerRange{INT64_MIN, int64_max};
        case PrimitiveType::UInt8: return IntegerRange{0, UINT8_MAX};
        case PrimitiveType::UInt16: return IntegerRange{0, UINT16_MAX};
        case PrimitiveType::UInt32: return IntegerRange{0, UINT32_MAX};
        // The literal is read as a signed 64-bit number, which bounds this one too.
        case PrimitiveType::UInt64: return IntegerRange{0, int64_max};
        default: return std::nullopt;
    }
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The value of a leading floating-point number ("1.5", "2e9", "-.5"), which the base-10
// integer reading would cut short at the point or the exponent; nothing for any other text.
std::optional<long double> leading_floating_value(const std::string& text) {
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) {
        ++i;
    }
    std::size_t start = i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        ++i;
    }
    bool digits = false;
    bool floating = false;
    while (i < text.size() && is_digit(text[i])) {
        ++i;
        digits = true;
    }
    if (i < text.size() && text[i] == '.') {
        floating = true;
        ++i;
        while (i < text.size() && is_digit(text[i])) {
            ++i;
            digits = true;
        }
    }
    if (!digits) {
        return std::nullopt;
    }
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        std::size_t j = i + 1;
        if (j < text.size() && (text[j] == '+' || text[j] == '-')) {
            ++j;
        }
        if (j < text.size() && is_digit(text[j])) {
            floating = true;
            while (j < text.size() && is_digit(text[j])) {
                ++j;
            }
            i = j;
        }
    }
    if (!floating) {
        return std::nullopt;
    }
    std::string number = text.substr(start, i - start);
    return std::strtold(number.c_str(), nullptr);
}

// A decimal numeric literal as C and C++ write it: optional sign, digits with an optional
// point and exponent, and an optional suffix of u, l and f letters.
bool is_numeric_literal(std::string_view text) {
    std::size_t i = 0;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        ++i;
    }
    bool digits = false;
    while (i < text.size() && is_digit(text[i])) {
        ++i;
        digits = true;
    }
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && is_digit(text[i])) {
            ++i;
            digits = true;
        }
    }
    if (!digits) {
        return false;
    }
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
            ++i;
        }
        if (i == text.size() || !is_digit(text[i])) {
            return false;
        }
        while (i < text.size() && is_digit(text[i])) {
            ++i;
        }
    }
    std::size_t suffix = 0;
    while (i < text.size() && suffix < 3 && std::string_view("uUlLfF").find(text[i]) != std::string_view::npos) {
        ++i;
        ++suffix;
    }
    return i == text.size();
}

bool is_name_start(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '$' || c >= 0x80;
}
bool is_name_char(unsigned char c) { return is_name_start(c) || is_digit(c) || c == '.'; }
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Walks the tokens of text that the expression parser accepted: every name must pass the
// container-name rule and none may be called.
bool names_are_plain(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (is_digit(c) || (c == '.' && i + 1 < text.size() && is_digit(text[i + 1]))) {
            // A number: digits, fraction and exponent, as the parser reads it.
            while (i < text.size() && (is_digit(text[i]) || text[i] == '.')) {
                ++i;
            }
            if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
                std::size_t j = i + 1;
                if (j < text.size() && (text[j] == '+' || text[j] == '-')) {
                    ++j;
                }
                if (j < text.size() && is_digit(text[j])) {
                    i = j;
                    while (i < text.size() && is_digit(text[i])) {
                        ++i;
                    }
                }
            }
        } else if (is_name_start(c)) {
            std::size_t start = i;
            while (i < text.size() && is_name_char(static_cast<unsigned char>(text[i]))) {
                ++i;
            }
            if (refused_name_character(text.substr(start, i - start)) != nullptr) {
                return false;
            }
            std::size_t j = i;
            while (j < text.size() && is_blank(text[j])) {
                ++j;
            }
            if (j < text.size() && text[j] == '(') {
                return false;
            }
        } else {
            ++i;
        }
    }
    return true;
}

} // namespace

bool is_valid_literal(const std::string& text) {
    if (text == "true" || text == "false" || is_numeric_literal(text)) {
        return true;
    }
    // One line only: a line break would carry the rest of the text out of any single-line
    // context the literal is written into, such as a comment.
    if (text.find_first_of("\n\r") != std::string::npos) {
        return false;
    }
    try {
        symbolic::parse(text);
    } catch (const std::exception&) {
        return false;
    }
    return names_are_plain(text);
}

void ConstantNode::validate(const Function& function) const {
    const std::string& literal = data();
    if (function.exists(literal)) {
        throw InvalidVELKException("ConstantNode " + literal + " uses variable");
    }
    if (get_parent().in_degree(*this) > 0) {
        throw InvalidVELKException("ConstantNode " + literal + " has incoming edges");
    }
    if (auto range = integer_range(*type_)) {
        std::int64_t value = 0;
        try {
            value = helpers::parse_number_signed(literal);
        } catch (const std::invalid_argument&) {
            throw InvalidVELKException("ConstantNode " + literal + " has non-integer scalar type");
        } catch (const std::out_of_range&) {
            throw InvalidVELKException("ConstantNode " + literal + " has non-integer scalar type");
        }
        // The literal is written into generated code as it stands, so the whole number it
        // spells must fit the type, not only the integer part read above.
        bool in_range = value >= range->min && value <= range->max;
        if (auto floating = leading_floating_value(literal)) {
            long double whole = std::trunc(*floating);
            in_range = whole >= static_cast<long double>(range->min) &&
                       whole <= static_cast<long double>(range->max);
        }
        if (!in_range) {
            throw InvalidVELKException("ConstantNode " + literal + " is out of range of its type");
        }
    }
    if (!is_valid_literal(literal)) {
        throw InvalidVELKException("ConstantNode " + literal + " is not a valid literal");
    }
}

std::unique_ptr<DataFlowNode> ConstantNode::clone(std::uint64_t element_id, graph::Vertex vertex,
                                                  DataFlowGraph& parent) const {
    return std::make_unique<ConstantNode>(element_id, debug_info(), vertex, parent, data(),
                                          *type_);
}

} // namespace velk::data_flow
