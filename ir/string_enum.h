#pragma once

#include <algorithm>
#include <cstddef>
#include <string>

namespace velk {

// A value class holding one text, compared by that text: function types, library-node codes,
// implementation types and similar open-ended kinds.
class StringEnum {
public:
    explicit StringEnum(std::string value) : value_(std::move(value)) {}

    const std::string& value() const { return value_; }

private:
    std::string value_;
};

// A namespace-scope function rather than a hidden friend, so that the named constants below
// compare through their conversion as well.
inline bool operator==(const StringEnum& a, const StringEnum& b) { return a.value() == b.value(); }

namespace detail {

// A string literal usable as a template argument.
template <std::size_t N>
struct EnumText {
    char text[N];
    consteval EnumText(const char (&literal)[N]) { std::copy_n(literal, N, text); }
};

} // namespace detail

// A process-wide named StringEnum. The constant itself is constant-initialised; the StringEnum
// it stands for is built on first use, so constants can be read from any other translation
// unit's static initialisation whatever the link order. Use it wherever a StringEnum is
// expected, or call get() or value().
class StringEnumConstant {
public:
    template <detail::EnumText Text>
    static consteval StringEnumConstant of() {
        return StringEnumConstant(&instance<Text>);
    }

    const StringEnum& get() const { return make_(); }
    operator const StringEnum&() const { return make_(); }
    const std::string& value() const { return make_().value(); }

private:
    using Maker = const StringEnum& (*)();

    constexpr explicit StringEnumConstant(Maker make) : make_(make) {}

    // One instance per text across the whole program (an inline template's static).
    template <detail::EnumText Text>
    static const StringEnum& instance() {
        static const StringEnum value(Text.text);
        return value;
    }

    Maker make_;
};

} // namespace velk
