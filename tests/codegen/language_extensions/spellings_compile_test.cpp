/*
 * Renders the rows of the shared spelling tables through a language extension into one source text
 * and has clang check it without producing output. translation_unit writes a preamble, then a
 * single function that holds a statement or block per row, and expect_compiles saves that text,
 * runs the command and shows both text and messages on failure. The two tests differ in the
 * extension and compiler command they pass. Rows that a language can't take are skipped by type or
 * by a flag in the table.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "codegen/generated_code.h"
#include "codegen/language_extensions/spelling_tables.h"
#include "ir/exceptions.h"

namespace velk::test_support {
namespace {

// Minimal stand-ins for the runtime helpers, valid in both languages.
constexpr const char* preamble = R"(#include <malloc.h>
#include <math.h>
#include <stddef.h>
#include <stdint.h>
#ifdef __cplusplus
#include <cmath>
#else
#include <stdbool.h>
#endif
static inline double __tovan_sym_pow(double base, double exponent) { return pow(base, exponent); }
static inline long long __tovan_min(long long a, long long b) { return a < b ? a : b; }
static inline long long __tovan_max(long long a, long long b) { return a > b ? a : b; }
typedef struct Point { double member_0; float member_1[4]; } Point;
long long i, j, k, m, n, a, b, c;
double x, y, g, P_g;
double *p, *q;
double arr[8];
Point s;
)";

// One translation unit holding every text of the tables, each in its own block.
std::string translation_unit(const codegen::LanguageExtension& ext, const SpellingFixture& f) {
    const bool cpp = ext.language() == "C++";
    std::ostringstream out;
    out << preamble << "void spellings(void) {\n";

    for (const auto& row : primitive_rows()) {
        // No variable can have type void, so this row has nothing to declare.
        if (row.type == PrimitiveType::Void) continue;
        out << "  { " << ext.primitive_type(row.type) << " v; (void)v; }\n";
        std::string zero;
        // The plain declaration is already written at this point, so a kind whose zero() throws is
        // still checked once.
        try {
            zero = ext.zero(row.type);
        } catch (const InvalidVELKException&) {
            continue;  // no zero literal for this kind
        }
        out << "  { " << ext.primitive_type(row.type) << " z = " << zero << "; (void)z; }\n";
    }

    // A block-scope extern needs no definition here, since -fsyntax-only stops before linking.
    auto declare = [&](const std::string& name, const types::IType& type, bool init, bool align) {
        std::string text = ext.declaration(name, type, init, align);
        // A reference needs an initializer unless it is declared extern.
        return type.type_id() == types::TypeID::Reference ? "extern " + text : text;
    };
    for (const auto& row : declaration_rows()) {
        if (!cpp && row.type->type_id() == types::TypeID::Reference) continue;
        if (row.name.empty()) {
            // Without a name the declaration is a bare type, which is a valid operand for sizeof.
            out << "  (void)sizeof(" << ext.declaration("", *row.type) << ");\n";
        } else {
            // The braces give each row its own scope, so rows may reuse a name or shadow a global
            // of the preamble.
            out << "  { " << declare(row.name, *row.type, row.use_initializer, row.use_alignment)
                << "; }\n";
        }
    }

    for (const auto& row : cast_rows()) {
        // The flag holds back rows from the C++ text only; the C text takes every cast row.
        if (cpp && !row.compiles_as_cpp) continue;
        out << "  (void)(" << ext.type_cast(row.value, *row.type) << ");\n";
    }

    for (const auto& row : subset_rows()) {
        if (!row.compiles || (!cpp && row.type->type_id() == types::TypeID::Reference)) continue;
        out << "  { " << declare("t", *row.type, false, false) << "; (void)(t"
            << ext.subset(*row.type, row.indices) << "); }\n";
    }

    for (const auto& row : expression_rows()) {
        out << "  (void)(" << ext.expression(row.expression) << ");\n";
    }

    for (const auto& row : tasklet_rows()) {
        const char* type = data_flow::is_integer_code(row.code) ? "long long" : "double";
        std::vector<std::string> inputs = {"_in1", "_in2", "_in3"};
        // Trims the list to what the code reads: an arity of 1 leaves just "_in1".
        inputs.resize(data_flow::arity(row.code));
        // tasklet() can't be called on a const fixture. The cast is well defined because both
        // tests create theirs as non-const objects.
        auto& tasklet = const_cast<SpellingFixture&>(f).tasklet(row.code, inputs);
        out << "  { " << type << " _in1 = 1, _in2 = 2, _in3 = 3, _out; _out = "
            << ext.tasklet(tasklet) << "; (void)_out; }\n";
    }
    out << "}\n";
    return out.str();
}

void expect_compiles(const codegen::LanguageExtension& ext, const SpellingFixture& f,
                     const std::string& file, std::vector<std::string> command) {
    const auto dir = std::filesystem::path(testing::TempDir()) /
                     ("velk_spellings_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const auto source = dir / file;
    const std::string text = translation_unit(ext, f);
    // The temporary stream closes at the end of this statement, so the file is flushed before
    // clang opens it.
    std::ofstream(source) << text;
    command.push_back(source.string());
    const CommandResult result = run_command(command);
    EXPECT_EQ(result.status, 0) << result.output << "\n--- " << source << " ---\n" << text;
    // After a failure the directory stays, so the source can be compiled again by hand.
    if (result.status == 0) std::filesystem::remove_all(dir);
}

TEST(SpellingsCompile, AsCpp) {
    SpellingFixture f;
    // Clang warns about variable-length arrays in C++, and -Werror would turn that warning into a
    // failure.
    expect_compiles(f.cpp, f, "spellings.cpp", {"clang++-19", "-std=c++20", "-fsyntax-only",
                                                "-Werror", "-Wno-vla-cxx-extension"});
}

TEST(SpellingsCompile, AsC) {
    SpellingFixture f;
    expect_compiles(f.c, f, "spellings.c", {"clang-19", "-std=c11", "-fsyntax-only", "-Werror"});
}

} // namespace
} // namespace velk::test_support
