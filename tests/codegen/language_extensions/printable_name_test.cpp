/*
 * Checks that names and literals which would alter the generated program are refused with
 * InvalidVELKException. The first test calls check_printable_name directly, with refused and
 * accepted names. The second sends bad text through declarations, casts, access nodes, tasklets,
 * expressions and subsets of both languages, so that a spelling path which skips the check shows
 * up under its label.
 */
#include <gtest/gtest.h>

#include <functional>

#include "codegen/language_extensions/c_symbolic_printer.h"
#include "codegen/language_extensions/printable_name.h"
#include "codegen/language_extensions/spelling_tables.h"
#include "ir/exceptions.h"

namespace velk::test_support {
namespace {

namespace sy = symbolic;

// Each message is searched for as a part of what(), so most rows give just the reason, while the
// newline and "while" rows also pin how the name is quoted. The row with the null byte passes a
// length of 3, because the string would otherwise end after "a".
TEST(PrintableName, RefusesCharactersThatChangeTheProgramText) {
    const std::vector<std::pair<std::string, std::string>> refused = {
        {"a\nb", "\"a\\nb\" cannot be written into generated code: it contains a control character"},
        {"a\tb", "a control character"},
        {"a\rb", "a control character"},
        {std::string("a\0b", 3), "a control character"},
        {"a\x7f", "a control character"},
        {"a\\", "a backslash"},
        {"#define", "a '#'"},
        {"a{", "a brace"},
        {"}", "a brace"},
        {"a<b", "an angle bracket"},
        {"b>", "an angle bracket"},
        {"while", "\"while\" cannot be written into generated code: it is a C or C++ keyword"},
        {"xor_eq", "keyword"},
    };
    for (const auto& [name, message] : refused) {
        try {
            codegen::check_printable_name(name);
            ADD_FAILURE() << "accepted " << name;
        } catch (const InvalidVELKException& e) {
            EXPECT_NE(std::string(e.what()).find(message), std::string::npos) << e.what();
        }
    }
    // The bytes above 0x7f must pass. Where char is signed they are negative, so a plain
    // comparison with 0x20 would mistake them for control characters.
    for (const std::string name : {"", "x", "_in1", "a$b", "threadIdx.x", "\xc3\xa9t\xc3\xa9",
                                   "A9_z"}) {
        EXPECT_NO_THROW(codegen::check_printable_name(name)) << name;
    }
}

// Every path that writes a name refuses one that would change the program text.
TEST(PrintableName, EverySpellingPathChecks) {
    SpellingFixture f;
    const std::string bad = "x\n#include <evil>";
    // The bad names are registered as a container and an external, so the refusal is tested for
    // names the function knows as well as for free symbols.
    f.function.add_transient(bad, *f64_type());
    f.function.add_external("e{", *f64_type(), LinkageType_External);
    auto& access = f.access(bad);
    auto& literal = f.constant("1\\", *f64_type());
    // Only the second input is bad, so checking the first input alone is not enough.
    auto& tasklet = f.tasklet(data_flow::fp_add, {"_in1", "_in2\n"});
    auto bad_struct = structure_type("S<int>");
    // Construction has to succeed here; the prefix is expected to be refused when an external is
    // written, at the end of the test.
    codegen::CPPLanguageExtension bad_prefix(f.function, "p}");
    auto& external = f.access("g");

    const std::vector<std::pair<std::string, std::function<void(const codegen::LanguageExtension&)>>>
        paths = {
            {"declared name", [&](auto& ext) { ext.declaration(bad, *f64_type()); }},
            {"structure in a declaration",
             [&](auto& ext) { ext.declaration("v", *pointer_to(bad_struct)); }},
            {"structure in a cast", [&](auto& ext) { ext.type_cast("v", *bad_struct); }},
            {"access node", [&](auto& ext) { ext.access_node(access); }},
            {"constant literal", [&](auto& ext) { ext.access_node(literal); }},
            {"tasklet input", [&](auto& ext) { ext.tasklet(tasklet); }},
            {"symbol", [&](auto& ext) { ext.expression(s(bad)); }},
            {"external symbol", [&](auto& ext) { ext.expression(s("e{")); }},
            {"symbol in a subset", [&](auto& ext) { ext.subset(*pointer_to(f64_type()), {s(bad)}); }},
            {"malloc_usable_size",
             [&](auto& ext) { ext.expression(sy::malloc_usable_size(sy::symbol("a>b"))); }},
            {"sizeof", [&](auto& ext) { ext.expression(sy::size_of_type(*bad_struct)); }},
        };
    for (const codegen::LanguageExtension* ext :
         {static_cast<const codegen::LanguageExtension*>(&f.cpp),
          static_cast<const codegen::LanguageExtension*>(&f.c)}) {
        for (const auto& [label, path] : paths) {
            SCOPED_TRACE(ext->language() + ": " + label);
            // Only the type is checked, because the paths refuse their text for different reasons.
            EXPECT_THROW(path(*ext), InvalidVELKException);
        }
    }
    EXPECT_THROW(bad_prefix.access_node(external), InvalidVELKException);
    EXPECT_THROW(bad_prefix.expression(s("g")), InvalidVELKException);
    EXPECT_THROW(sy::c_printer().apply(s("a\\b")), InvalidVELKException);
}

} // namespace
} // namespace velk::test_support
