/*
 * Checks the exact text that the C++ and C language extensions produce for primitive types, zero
 * literals, declarations, casts, subsets and access nodes. Each test builds a SpellingFixture,
 * whose function holds the containers, externals and structure that names are resolved against.
 * Tests driven by a shared table walk its rows and compare whole strings, so a changed space
 * counts as a failure too. Refused input mostly goes through expect_throw_message, which pins both
 * the exception type and the complete message.
 */
#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>

#include "codegen/language_extensions/spelling_tables.h"
#include "ir/exceptions.h"

namespace velk::test_support {
namespace {

// Passes only when f throws E, or a type derived from it, with exactly this message. A normal
// return is recorded by ADD_FAILURE; an exception of another type is not caught here, so it leaves
// the helper and GoogleTest fails the test.
template <class E, class F>
void expect_throw_message(F&& f, const std::string& message) {
    try {
        f();
        ADD_FAILURE() << "expected an exception: " << message;
    } catch (const E& e) {
        EXPECT_EQ(std::string(e.what()), message);
    }
}

TEST(LanguageExtension, LanguageNames) {
    SpellingFixture f;
    EXPECT_EQ(f.cpp.language(), "C++");
    EXPECT_EQ(f.c.language(), "C");
}

TEST(LanguageExtension, PrimitiveTypes) {
    SpellingFixture f;
    for (const auto& row : primitive_rows()) {
        SCOPED_TRACE(types::primitive_type_to_string(row.type));
        EXPECT_EQ(f.cpp.primitive_type(row.type), row.cpp);
        EXPECT_EQ(f.c.primitive_type(row.type), row.c);
    }
    // The value must match no enumerator that the extensions can spell. If the enum grows to
    // include 19, pick another value, or these two checks stop testing the refusal.
    auto bad = static_cast<PrimitiveType>(19);
    expect_throw_message<std::runtime_error>([&] { f.cpp.primitive_type(bad); },
                                             "Unknown primitive type");
    expect_throw_message<std::runtime_error>([&] { f.c.primitive_type(bad); },
                                             "Unknown primitive type");
}

TEST(LanguageExtension, ZeroLiterals) {
    SpellingFixture f;
    // nullopt: refused as unsupported.
    const std::vector<std::pair<PrimitiveType, std::optional<std::string>>> rows = {
        {PrimitiveType::Bool, "false"},      {PrimitiveType::Int8, "0"},
        {PrimitiveType::Int16, "0"},         {PrimitiveType::Int32, "0"},
        {PrimitiveType::Int64, "0ll"},       {PrimitiveType::Int128, "0"},
        {PrimitiveType::UInt8, "0u"},        {PrimitiveType::UInt16, "0u"},
        {PrimitiveType::UInt32, "0u"},       {PrimitiveType::UInt64, "0ull"},
        {PrimitiveType::UInt128, "0u"},      {PrimitiveType::Half, std::nullopt},
        {PrimitiveType::BFloat, std::nullopt}, {PrimitiveType::Float, "0.0f"},
        {PrimitiveType::Double, "0.0"},      {PrimitiveType::X86_FP80, "0.0l"},
        {PrimitiveType::FP128, std::nullopt}, {PrimitiveType::PPC_FP128, std::nullopt},
    };
    // The casts give both addresses one type; a braced list of two different pointer types could
    // not be deduced.
    for (const codegen::LanguageExtension* ext :
         {static_cast<const codegen::LanguageExtension*>(&f.cpp),
          static_cast<const codegen::LanguageExtension*>(&f.c)}) {
        for (const auto& [type, literal] : rows) {
            SCOPED_TRACE(ext->language() + " " + types::primitive_type_to_string(type));
            if (literal) {
                EXPECT_EQ(ext->zero(type), *literal);
            } else {
                expect_throw_message<InvalidVELKException>([&] { ext->zero(type); },
                                                           "Currently unsupported");
            }
        }
        // Void stays out of the table because it is refused with a message of its own.
        expect_throw_message<InvalidVELKException>([&] { ext->zero(PrimitiveType::Void); },
                                                   "No zero for void type possible");
    }
}

TEST(LanguageExtension, Declarations) {
    SpellingFixture f;
    for (const auto& row : declaration_rows()) {
        SCOPED_TRACE(row.cpp);
        EXPECT_EQ(f.cpp.declaration(row.name, *row.type, row.use_initializer, row.use_alignment),
                  row.cpp);
        EXPECT_EQ(f.c.declaration(row.name, *row.type, row.use_initializer, row.use_alignment),
                  row.c);
    }
}

TEST(LanguageExtension, Casts) {
    SpellingFixture f;
    for (const auto& row : cast_rows()) {
        SCOPED_TRACE(row.cpp);
        EXPECT_EQ(f.cpp.type_cast(row.value, *row.type), row.cpp);
        EXPECT_EQ(f.c.type_cast(row.value, *row.type), row.c);
    }
}

TEST(LanguageExtension, Subsets) {
    SpellingFixture f;
    for (const auto& row : subset_rows()) {
        SCOPED_TRACE(row.type->print() + " -> " + row.text);
        EXPECT_EQ(f.cpp.subset(*row.type, row.indices), row.text);
        EXPECT_EQ(f.c.subset(*row.type, row.indices), row.text);
    }
    // Index expressions go through the language's printer.
    EXPECT_EQ(f.cpp.subset(*pointer_to(f64_type()), {s("q")}), "[(reinterpret_cast<uintptr_t>(&q))]");
    EXPECT_EQ(f.c.subset(*pointer_to(f64_type()), {s("q")}), "[((uintptr_t) (&q))]");
}

TEST(LanguageExtension, SubsetFailures) {
    SpellingFixture f;
    for (const codegen::LanguageExtension* ext :
         {static_cast<const codegen::LanguageExtension*>(&f.cpp),
          static_cast<const codegen::LanguageExtension*>(&f.c)}) {
        expect_throw_message<std::invalid_argument>(
            [&] { ext->subset(*reference_to(f64_type()), {s("i")}); }, "Invalid subset type");
        expect_throw_message<std::invalid_argument>(
            [&] { ext->subset(*function_type(i32_type(), {}), {s("i")}); }, "Invalid subset type");
        // Without an index an opaque pointer gives an empty text, as subset_rows shows; the index
        // is what asks for a pointee type. Only the exception type is checked, since the standard
        // leaves the what() text of bad_optional_access to the library.
        EXPECT_THROW(ext->subset(*opaque_pointer(), {s("i")}), std::bad_optional_access);
        // A symbolic member index cannot select the member type that further indices need.
        expect_throw_message<std::runtime_error>(
            [&] { ext->subset(*structure_type("Point"), {s("i"), s("k")}); },
            "rcp_dynamic_cast: cannot convert.");
        expect_throw_message<InvalidVELKException>(
            [&] { ext->subset(*structure_type("Nope"), {num(0)}); }, "Structure: Nope not found");
    }
}

TEST(LanguageExtension, AccessNodes) {
    SpellingFixture f;
    auto& container = f.access("x");
    auto& pointer = f.access("p");
    auto& external = f.access("g");
    auto& literal = f.constant("1.5", *f64_type());
    // The null constant is recognised by the name of symbolic::__nullptr__(), and each language
    // then prints its own word for it.
    auto& null = f.constant(symbolic::__nullptr__()->get_name(), *opaque_pointer());
    EXPECT_EQ(f.cpp.access_node(container), "x");
    EXPECT_EQ(f.cpp.access_node(pointer), "p");
    EXPECT_EQ(f.cpp.access_node(external), "(&g)");
    EXPECT_EQ(f.cpp.access_node(literal), "1.5");
    EXPECT_EQ(f.cpp.access_node(null), "nullptr");
    EXPECT_EQ(f.c.access_node(external), "(&g)");
    EXPECT_EQ(f.c.access_node(literal), "1.5");
    EXPECT_EQ(f.c.access_node(null), "NULL");

    // The prefix goes on externals only: g becomes p_g inside the address expression, while the
    // container x keeps its name.
    codegen::CPPLanguageExtension prefixed(f.function, "p_");
    EXPECT_EQ(prefixed.access_node(external), "(&p_g)");
    EXPECT_EQ(prefixed.access_node(container), "x");

    // Literals are printed only when they pass the literal rule for their type.
    auto& reserved = f.constant("NULL", *opaque_pointer());
    expect_throw_message<InvalidVELKException>([&] { f.c.access_node(reserved); },
                                               "ConstantNode NULL is not a valid literal");
    // The text begins with a valid number, so the literal rule has to cover the whole string and
    // not just its start.
    auto& code = f.constant("1; abort()", *f64_type());
    expect_throw_message<InvalidVELKException>([&] { f.cpp.access_node(code); },
                                               "ConstantNode 1; abort() is not a valid literal");
}

} // namespace
} // namespace velk::test_support
