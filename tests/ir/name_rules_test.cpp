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

TEST(NameRules, KeywordsAndPlainIdentifiers) {
    struct Case {
        const char* name;
        std::string container;   // name_problem
        const char* identifier;  // identifier_problem; nullptr: passes
    };
    const char* keyword = "is a C or C++ keyword";
    const char* not_plain = "is not a plain identifier";
    const Case cases[] = {
        {"x", "", nullptr},
        {"_in1", "", nullptr},
        {"__alpha", "", nullptr},
        {"While", "", nullptr},
        {"final", "", nullptr},  // special only in some places of C++
        {"while", keyword, keyword},
        {"int", keyword, keyword},
        {"return", keyword, keyword},
        {"class", keyword, keyword},
        {"and", keyword, keyword},
        {"not_eq", keyword, keyword},
        {"xor", keyword, keyword},
        {"_Bool", keyword, keyword},
        {"restrict", keyword, keyword},
        {"__int128", keyword, keyword},
        {"a.b", "contains a dot", not_plain},
        {"a<b>", not_plain, not_plain},
        {"1a", not_plain, not_plain},
        {"", "", not_plain},
        {"a b", "contains a space", not_plain},
        // Only ASCII letters, digits and underscores: the rest reaches the compiler otherwise.
        {"a?b", not_plain, not_plain},
        {"a@b", not_plain, not_plain},
        {"a$b", not_plain, not_plain},
        {"a#1", not_plain, not_plain},
        {"a\xe2\x80\x8b", not_plain, not_plain},  // zero-width space
        {"\xe2\x80\xaex", not_plain, not_plain},  // right-to-left override
        {"caf\xc3\xa9", not_plain, not_plain},
        {"a\tb", not_plain, not_plain},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(name_problem(c.name), c.container) << c.name;
        const char* problem = identifier_problem(c.name);
        EXPECT_EQ(problem == nullptr ? "" : std::string(problem),
                  c.identifier == nullptr ? "" : std::string(c.identifier))
            << c.name;
    }
}

// The macro list comes from the headers themselves: their include guards and what the
// compile flags define are in it, and every family of the C library's macros is.
TEST(NameRules, MacrosOfTheIncludedHeadersAreRefused) {
    const std::string macro = "is a macro of the generated code's headers";
    for (const char* name :
         {"MB_CUR_MAX", "INFINITY", "HUGE_VAL", "NAN", "RAND_MAX", "EOF", "BUFSIZ", "M_PI",
          "M_E", "INT32_MAX", "SIZE_MAX", "EXIT_FAILURE", "FP_NAN", "stdin", "stdout", "stderr",
          "linux", "unix", "offsetof", "alloca", "NULL", "_OPENMP", "TOVAN_RTL_TOVAN_RTL_H",
          "CBLAS_H", "__x86_64__"}) {
        EXPECT_TRUE(is_include_macro(name)) << name;
        EXPECT_EQ(name_problem(name), macro) << name;
        EXPECT_EQ(std::string(identifier_problem(name) ? identifier_problem(name) : ""), macro)
            << name;
    }
    // Functions, types and near misses are names like any other.
    for (const char* name : {"malloc", "sqrt", "printf", "size_t", "M_PIx", "mb_cur_max", "Eof",
                             "cblas_dgemm", "tovan_rtl"}) {
        EXPECT_FALSE(is_include_macro(name)) << name;
        EXPECT_EQ(name_problem(name), "") << name;
    }
}

} // namespace
} // namespace velk
