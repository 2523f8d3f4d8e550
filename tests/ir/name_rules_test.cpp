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

// Names that read as something else in expression text, that generated code declares for
// itself, or that it calls: each refused where such a name does harm (a container, a
// structure, the function), and nowhere else.
TEST(NameRules, NamesWithAMeaningOfTheirOwn) {
    struct Case {
        const char* name;
        std::string container;  // name_problem
        std::string structure;  // structure_name_problem
        std::string function;   // function_name_problem
    };
    const std::string constant = "is a constant of the expression reader";
    const std::string reader_function = "is a function of the expression reader";
    const std::string reserved_symbol = "is a reserved symbol of the expression reader";
    const std::string reserved = "is reserved for generated code";
    const std::string called = "is a function the generated code calls";
    const std::string keyword = "is a C or C++ keyword";
    const std::string not_plain = "is not a plain identifier";
    const Case cases[] = {
        // The reader's constants: an argument oo would be read as infinity.
        {"oo", constant, "", ""},
        {"zoo", constant, "", ""},
        {"True", constant, "", ""},
        {"False", constant, "", ""},
        {"true", keyword, keyword, keyword},  // parse reads it as 1; a keyword first
        // Its functions, and the function symbols '/', '%' and the system's makers write: a
        // pointer max indexed as max(i) would be read as the maximum.
        {"max", reader_function, "", ""},
        {"min", reader_function, "", ""},
        {"And", reader_function, "", ""},
        {"Or", reader_function, "", ""},
        {"Xor", reader_function, "", ""},
        {"Not", reader_function, "", ""},
        {"abs", reader_function, "", ""},
        {"fabs", reader_function, "", called},
        {"ceiling", reader_function, "", ""},
        {"ceil", reader_function, "", called},
        {"truncate", reader_function, "", ""},
        {"trunc", reader_function, "", called},
        {"idiv", reader_function, "", ""},
        {"imod", reader_function, "", ""},
        {"iabs", reader_function, "", ""},
        {"zext_i64", reader_function, "", ""},
        {"trunc_i32", reader_function, "", ""},
        {"dynamic_sizeof", reader_function, "", ""},
        {"malloc_usable_size", reader_function, "", called},
        // Reserved symbols: an Int64 __tovan_nullptr would be the null address in every index.
        {"null", reserved_symbol, "", ""},
        {"__tovan_nullptr", reserved_symbol, reserved, reserved},
        {"nullptr", keyword, keyword, keyword},
        {"NULL", "is a macro of the generated code's headers",
         "is a macro of the generated code's headers", "is a macro of the generated code's headers"},
        // What generated code and its runtime declare for themselves.
        {"__capture_ctx", reserved, reserved, reserved},
        {"__capture_ctx_init", reserved, reserved, reserved},
        {"__tovan_metadata_t", reserved, reserved, reserved},
        {"__tovan_capture_init", reserved, reserved, reserved},
        {"__tovan_cap_en_3", reserved, reserved, reserved},
        {"__tovan_next_i", reserved, reserved, reserved},
        {"__tovan_sym_pow", reserved, reserved, reserved},
        {"__TOVAN_EVENT_SET_CPU", reserved, reserved, reserved},
        // ... except the names the system gives its own containers and structures.
        {"__tovan_cuda_A", "", reserved, reserved},
        {"__tovan_out_local_storage_A", "", reserved, reserved},
        {"__tovan_vec_14_4", reserved, "", reserved},
        // Structures print as "struct <name>"; containers may be unnamed.
        {"", "", not_plain, not_plain},
        // The exported function may not take a name the C library, BLAS or CUDA declares.
        {"main", "", "", "is the entry point of a C program"},
        {"printf", "", "", called},
        {"fprintf", "", "", called},
        {"malloc", "", "", called},
        {"free", "", "", called},
        {"memcpy", "", "", called},
        {"sqrt", "", "", called},
        {"sinf", "", "", called},
        {"powl", "", "", called},
        {"cblas_dgemm", "", "", called},
        {"cudaMalloc", "", "", called},
        {"isnan", "", "", called},
        // Near misses are names like any other.
        {"ooo", "", "", ""},
        {"Oo", "", "", ""},
        {"Max", "", "", ""},
        {"abs2", "", "", ""},
        {"nulls", "", "", ""},
        {"__tovan", "", "", ""},
        {"_tovan_x", "", "", ""},
        {"mainly", "", "", ""},
        {"sinx", "", "", ""},
        {"f", "", "", ""},
        {"l", "", "", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(name_problem(c.name), c.container) << c.name;
        EXPECT_EQ(structure_name_problem(c.name), c.structure) << c.name;
        const char* function = function_name_problem(c.name);
        EXPECT_EQ(function == nullptr ? "" : std::string(function), c.function) << c.name;
    }
}

} // namespace
} // namespace velk
