#include "ir/name_rules.h"

#include <array>
#include <utility>

namespace velk {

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

} // namespace velk
