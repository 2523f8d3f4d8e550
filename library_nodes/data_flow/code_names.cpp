/*
 * Decides whether a name can be written into C or C++ code as a function or a variable. Two
 * private tests, one for keywords and one for the shape of an identifier, answer with a bool, and
 * the public checks turn a failure into an exception that quotes the name. Only connectors go
 * through the shape test; callees follow the container name rule instead.
 */
#include "library_nodes/data_flow/code_names.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "builder/function_builder.h"
#include "ir/exceptions.h"

namespace velk::data_flow {

namespace {

// The keywords of C (up to C23) and C++ (up to C++20), alternative tokens included: none of
// them can name a function or a variable. One blank before and after each.
constexpr std::string_view keywords =
    " _Alignas _Alignof _Atomic _BitInt _Bool _Complex _Decimal128 _Decimal32 _Decimal64"
    " _Generic _Imaginary _Noreturn _Static_assert _Thread_local alignas alignof and and_eq asm"
    " auto bitand bitor bool break case catch char char16_t char32_t char8_t class co_await"
    " co_return co_yield compl concept const const_cast consteval constexpr constinit continue"
    " decltype default delete do double dynamic_cast else enum explicit export extern false"
    " float for friend goto if inline int long mutable namespace new noexcept not not_eq"
    " nullptr operator or or_eq private protected public register reinterpret_cast requires"
    " restrict return short signed sizeof static static_assert static_cast struct switch"
    " template this thread_local throw true try typedef typeid typename typeof typeof_unqual"
    " union unsigned using virtual void volatile wchar_t while xor xor_eq ";

// Padding with blanks makes the search match whole words: " sign " is not found although "signed"
// is listed. A name holding a blank is turned away first, because "return short" would otherwise
// match two neighbouring entries.
bool is_keyword(std::string_view name) {
    if (name.empty() || name.find(' ') != std::string_view::npos) return false;
    const std::string padded = " " + std::string(name) + " ";
    return keywords.find(padded) != std::string_view::npos;
}

bool is_plain_identifier(std::string_view name) {
    // The ranges are written out so that the locale plays no part, as it would with isalpha.
    // "_ret" and "x1" pass, "1x" and "a.b" do not.
    auto letter = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
    };
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    if (name.empty() || !letter(name.front())) return false;
    return std::all_of(name.begin(), name.end(), [&](char c) { return letter(c) || digit(c); });
}

} // namespace

void check_callee_name(const std::string& name) {
    builder::check_name(name);
    if (is_keyword(name)) {
        throw InvalidVELKException("Container name " + name + " is a C or C++ keyword");
    }
}

void check_connector_name(const std::string& name) {
    if (!is_plain_identifier(name)) {
        throw InvalidVELKException("Connector " + name + " is not a plain C identifier");
    }
    // A keyword such as "int" has the shape of an identifier, so it needs this second test.
    if (is_keyword(name)) {
        throw InvalidVELKException("Connector " + name + " is a C or C++ keyword");
    }
}

} // namespace velk::data_flow
