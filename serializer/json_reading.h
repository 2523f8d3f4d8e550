#pragma once

// Checked reading of JSON values for the JSON readers. Every accessor refuses a missing
// member or a value of the wrong kind with the JSON library's own error; numbers that must be
// non-negative or must select an enumeration are refused with InvalidVELKException.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>

#include <nlohmann/json.hpp>

namespace velk {
namespace serializer {
namespace reading {

using json = nlohmann::json;

// The member `key` of an object.
inline const json& member(const json& object, const char* key) { return object.at(key); }

// The array or object held by a value.
inline const json::array_t& array_of(const json& value) {
    return value.get_ref<const json::array_t&>();
}
inline const json::object_t& object_of(const json& value) {
    return value.get_ref<const json::object_t&>();
}

inline std::string string_of(const json& value) { return value.get<std::string>(); }
inline std::string string_at(const json& object, const char* key) {
    return string_of(member(object, key));
}
inline bool bool_at(const json& object, const char* key) { return member(object, key).get<bool>(); }

// A non-negative integer (an integral floating-point value is taken too); `what` names the
// value in the error.
std::uint64_t unsigned_of(const json& value, const std::string& what);
inline std::uint64_t unsigned_at(const json& object, const char* key) {
    return unsigned_of(member(object, key), key);
}

// A number below `count`; any other number is refused with "<what>: <number>".
std::uint32_t enumeration_at(const json& object, const char* key, std::uint32_t count,
                             const char* what);

// A whole number that is one of `values` (a number stored as an integral floating-point value
// counts). Any other number, a fraction or one beyond 64 bits included, is refused with
// InvalidVELKException "JSON: <key> must be one of <values>: <number>"; a value that is not a
// number raises the library's type error.
std::int64_t listed_at(const json& object, const char* key,
                       std::initializer_list<std::int64_t> values);

// Refuses a document nested deeper than the readers' recursion can safely follow.
void check_nesting(const json& document, std::size_t limit);

// The JSON value of the text; text nested deeper than limit levels is refused while it is
// parsed (InvalidVELKException), so that nothing ever holds, copies or walks it. Syntax errors
// are the library's parse errors.
json parse_nested_at_most(const std::string& text, std::size_t limit);

} // namespace reading
} // namespace serializer
} // namespace velk
