#include "ir/name_rules.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <utility>
#include <vector>

#include "ir/exceptions.h"

namespace velk {

namespace {

// Sorted, for the binary search below.
constexpr std::string_view keywords[] = {
    "_Alignas", "_Alignof", "_Atomic", "_BitInt", "_Bool", "_Complex", "_Decimal128",
    "_Decimal32", "_Decimal64", "_Generic", "_Imaginary", "_Noreturn", "_Static_assert",
    "_Thread_local", "alignas", "alignof", "and", "and_eq", "asm", "auto", "bitand", "bitor",
    "bool", "break", "case", "catch", "char", "char16_t", "char32_t", "char8_t", "class",
    "co_await", "co_return", "co_yield", "compl", "concept", "const", "const_cast", "consteval",
    "constexpr", "constinit", "continue", "decltype", "default", "delete", "do", "double",
    "dynamic_cast", "else", "enum", "explicit", "export", "extern", "false", "float", "for",
    "friend", "goto", "if", "inline", "int", "long", "mutable", "namespace", "new", "noexcept",
    "not", "not_eq", "nullptr", "operator", "or", "or_eq", "private", "protected", "public",
    "register", "reinterpret_cast", "requires", "restrict", "return", "short", "signed",
    "sizeof", "static", "static_assert", "static_cast", "struct", "switch", "template", "this",
    "thread_local", "throw", "true", "try", "typedef", "typeid", "typename", "typeof",
    "typeof_unqual", "union", "unsigned", "using", "virtual", "void", "volatile", "wchar_t",
    "while", "xor", "xor_eq",
    // Spellings the compilers of generated code also reserve.
    "__asm__", "__attribute__", "__restrict", "__restrict__", "__typeof__", "_Float128",
    "_Float16", "_Float32", "_Float64", "__int128", "__float128", "__fp16", "__bf16",
};

// Generated at build time from the headers that generated code includes.
constexpr std::string_view include_macros[] = {
#include "ir/include_macros.inc"
};

bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

} // namespace

const char* refused_name_character(std::string_view name) {
    // The order decides which word is reported when a name holds several refused characters.
    static constexpr std::array<std::pair<char, const char*>, 23> refused = {{
        {'.', "dot"},
        {' ', "space"},
        {'(', "parenthesis"},
        {')', "parenthesis"},
        {'[', "bracket"},
        {']', "bracket"},
        {'*', "star"},
        {'&', "ampersand"},
        {'!', "bang"},
        {'~', "tilde"},
        {'`', "backtick"},
        {'"', "quote"},
        {'\'', "single quote"},
        {';', "semicolon"},
        {':', "colon"},
        {',', "comma"},
        {'=', "equal sign"},
        {'+', "plus sign"},
        {'-', "minus sign"},
        {'/', "slash"},
        {'%', "percent sign"},
        {'^', "caret"},
        {'|', "pipe"},
    }};
    for (const auto& [character, word] : refused) {
        if (name.find(character) != std::string_view::npos) {
            return word;
        }
    }
    return nullptr;
}

bool is_keyword(std::string_view name) {
    static const std::vector<std::string_view> sorted = [] {
        std::vector<std::string_view> copy(std::begin(keywords), std::end(keywords));
        std::sort(copy.begin(), copy.end());
        return copy;
    }();
    return std::binary_search(sorted.begin(), sorted.end(), name);
}

bool is_include_macro(std::string_view name) {
    static const std::vector<std::string_view> sorted = [] {
        std::vector<std::string_view> copy(std::begin(include_macros), std::end(include_macros));
        std::sort(copy.begin(), copy.end());
        return copy;
    }();
    return std::binary_search(sorted.begin(), sorted.end(), name);
}

std::string name_problem(std::string_view name) {
    if (const char* word = refused_name_character(name)) return std::string("contains a ") + word;
    if (name.empty()) return {};
    if (const char* problem = identifier_problem(name)) return problem;
    return {};
}

bool is_plain_identifier(std::string_view name) {
    return !name.empty() && is_letter(name.front()) &&
           std::all_of(name.begin(), name.end(), [](char c) { return is_letter(c) || is_digit(c); });
}

const char* identifier_problem(std::string_view name) {
    if (!is_plain_identifier(name)) return "is not a plain identifier";
    if (is_keyword(name)) return "is a C or C++ keyword";
    if (is_include_macro(name)) return "is a macro of the generated code's headers";
    return nullptr;
}

void check_connector_name(std::string_view name) {
    if (const char* problem = identifier_problem(name)) {
        throw InvalidVELKException("Connector " + std::string(name) + " " + problem);
    }
}

} // namespace velk
