/*
 * Reads numbers out of JSON values with range checks and bounds how deeply a document may nest.
 * The number readers ask how the library stores the value (unsigned, signed or floating point),
 * test it in that representation and convert only afterwards, so no cast meets a value it cannot
 * hold. A value that is not a number ends in the library's type error, a number that does not fit
 * in InvalidVELKException. Nesting is bounded either while text is parsed or on a value already in
 * memory, and both count the outermost value as level 1.
 */
#include "serializer/json_reading.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ir/exceptions.h"

namespace velk {
namespace serializer {
namespace reading {

namespace {

// The library converts booleans to numbers; a number member must really be one.
[[noreturn]] void not_a_number(const json& value) {
    throw json::type_error::create(
        302, std::string("type must be number, but is ") + value.type_name(), &value);
}

} // namespace

std::uint64_t unsigned_of(const json& value, const std::string& what) {
    // The library also reports unsigned values as integers, so this test must come first: 2^63
    // read as a signed number would turn negative and be refused.
    if (value.is_number_unsigned()) return value.get<std::uint64_t>();
    if (value.is_number_integer()) {
        // Values built in memory from signed numbers stay signed even when not negative.
        std::int64_t number = value.get<std::int64_t>();
        if (number < 0) throw InvalidVELKException("JSON: " + what + " must not be negative");
        return static_cast<std::uint64_t>(number);
    }
    if (value.is_number_float()) {
        // NaN fails the comparisons below and is refused like a fraction: 3.0 gives 3, while 2.5
        // and -1.0 throw.
        double number = value.get<double>();
        // 2^64 is exactly representable; every double below it converts without overflow.
        if (number >= 0.0 && number < 18446744073709551616.0 && std::trunc(number) == number) {
            return static_cast<std::uint64_t>(number);
        }
        throw InvalidVELKException("JSON: " + what + " must be a non-negative integer");
    }
    not_a_number(value);
}

std::uint32_t enumeration_at(const json& object, const char* key, std::uint32_t count,
                             const char* what) {
    const json& value = member(object, key);
    if (value.is_number()) {
        bool in_range = false;
        // Compared at full width before any narrowing; cut to 32 bits first, 2^32 + 1 would pass
        // as 1.
        if (value.is_number_unsigned()) {
            in_range = value.get<std::uint64_t>() < count;
        } else if (value.is_number_integer()) {
            in_range = value.get<std::int64_t>() >= 0 && value.get<std::int64_t>() < count;
        } else {
            double number = value.get<double>();
            in_range = number >= 0.0 && number < count && std::trunc(number) == number;
        }
        if (!in_range) throw InvalidVELKException(std::string(what) + ": " + value.dump());
        // The number is now whole and below a 32-bit count, which a double holds exactly, so one
        // conversion serves all three representations.
        return static_cast<std::uint32_t>(value.get<double>());
    }
    not_a_number(value);
}

std::int64_t listed_at(const json& object, const char* key,
                       std::initializer_list<std::int64_t> values) {
    const json& value = member(object, key);
    if (!value.is_number()) not_a_number(value);
    // Stays empty for a fraction or a number out of range, which then takes the same error path as
    // an unlisted number.
    std::optional<std::int64_t> number;
    if (value.is_number_unsigned()) {
        // Without this bound 2^64 - 1 would convert to -1 and could match a listed -1.
        if (value.get<std::uint64_t>() <= std::uint64_t(INT64_MAX)) {
            number = static_cast<std::int64_t>(value.get<std::uint64_t>());
        }
    } else if (value.is_number_integer()) {
        number = value.get<std::int64_t>();
    } else {
        const double real = value.get<double>();
        // Every listed value is small; the bounds only keep the conversion defined.
        if (std::trunc(real) == real && real > -9.0e18 && real < 9.0e18) {
            number = static_cast<std::int64_t>(real);
        }
    }
    if (number && std::find(values.begin(), values.end(), *number) != values.end()) {
        return *number;
    }
    std::string listed;
    for (std::int64_t allowed : values) {
        listed += (listed.empty() ? "" : ", ") + std::to_string(allowed);
    }
    throw InvalidVELKException("JSON: " + std::string(key) + " must be one of " + listed + ": " +
                               value.dump());
}

void check_nesting(const json& document, std::size_t limit) {
    // Iterative, so that the check itself cannot run out of stack.
    std::vector<std::pair<const json*, std::size_t>> pending{{&document, 1}};
    while (!pending.empty()) {
        auto [value, depth] = pending.back();
        pending.pop_back();
        // Tested before the children are queued, so the walk never goes further than one level
        // past the limit. With limit 1, "[]" passes and "[1]" is refused.
        if (depth > limit) throw InvalidVELKException("JSON: document is nested too deeply");
        if (value->is_structured()) {
            for (const json& child : *value) pending.emplace_back(&child, depth + 1);
        }
    }
}

json parse_nested_at_most(const std::string& text, std::size_t limit) {
    // The callback's depth counts the arrays and objects around a value, so a value stands at
    // level depth + 1, as check_nesting counts.
    const json::parser_callback_t refuse_deep = [limit](int depth, json::parse_event_t event,
                                                        json&) {
        // Keys and closing events open no new level. In "[[1]]" the arrays arrive with depth 0 and
        // 1 and the number with depth 2, so a limit of 2 refuses the number.
        const bool opens_value = event == json::parse_event_t::object_start ||
                                 event == json::parse_event_t::array_start ||
                                 event == json::parse_event_t::value;
        if (opens_value && static_cast<std::size_t>(depth) + 1 > limit) {
            throw InvalidVELKException("JSON: document is nested too deeply");
        }
        // Returning false would make the parser drop the value silently and carry on, which is why
        // refusal throws instead.
        return true;
    };
    return json::parse(text, refuse_deep);
}

} // namespace reading
} // namespace serializer
} // namespace velk
