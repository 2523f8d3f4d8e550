#include <gtest/gtest.h>

#include <string>

#include "ir/name_rules.h"

namespace velk {
namespace {

TEST(NameRules, FirstRefusedCharacterOfTheTableDecides) {
    struct Case {
        const char* name;
        const char* word;  // nullptr: the name passes
    };
    const Case cases[] = {
        {"", nullptr},
        {"a<b>#1", nullptr},
        {"_x$y@z?{}\\\xc3\xa9", nullptr},
        {"a b.c", "dot"},  // the dot comes first in the table, not in the name
        {"f)", "parenthesis"},
        {"a[0]", "bracket"},
        {"*p", "star"},
        {"a&b", "ampersand"},
        {"!a", "bang"},
        {"~a", "tilde"},
        {"a`", "backtick"},
        {"\"a", "quote"},
        {"a'", "single quote"},
        {"a;", "semicolon"},
        {"a:b", "colon"},
        {"a,b", "comma"},
        {"a=b", "equal sign"},
        {"a+b", "plus sign"},
        {"a-b", "minus sign"},
        {"a/b", "slash"},
        {"a%b", "percent sign"},
        {"a^b", "caret"},
        {"a|b", "pipe"},
    };
    for (const auto& c : cases) {
        const char* word = refused_name_character(c.name);
        if (c.word == nullptr) {
            EXPECT_EQ(word, nullptr) << c.name;
        } else {
            ASSERT_NE(word, nullptr) << c.name;
            EXPECT_EQ(std::string(word), c.word) << c.name;
        }
    }
}

} // namespace
} // namespace velk
