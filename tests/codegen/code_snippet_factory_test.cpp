/*
 * Checks that CodeSnippetFactory keeps one text buffer per name: the first require() creates it,
 * and later calls with the same name return the same object. Text written through any of those
 * references therefore adds up in one stream. A name stays tied to its first extension, and a
 * request with another one throws and leaves the stored snippet as it was.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "codegen/code_snippet_factory.h"

namespace velk::codegen {
namespace {

TEST(CodeSnippetFactory, RequireCreatesOnceAndKeepsText) {
    CodeSnippetFactory factory;
    EXPECT_TRUE(factory.snippets().empty());
    EXPECT_EQ(factory.find("k"), factory.snippets().end());

    // Both references name the same stored snippet, so "more" written through the second one lands
    // behind the first line.
    CodeSnippet& first = factory.require("k", "cu", true);
    first.stream() << "__global__ void k();" << std::endl;
    CodeSnippet& again = factory.require("k", "cu", false);
    EXPECT_EQ(&first, &again);
    again.stream() << "more" << std::endl;
    EXPECT_EQ(first.stream().str(), "__global__ void k();\nmore\n");
    // The first request fixed the file flag.
    EXPECT_TRUE(again.is_as_file());
    EXPECT_EQ(again.name(), "k");
    EXPECT_EQ(again.extension(), "cu");

    factory.require("init_once", "cpp", false);
    EXPECT_EQ(factory.snippets().size(), 2u);
    auto it = factory.find("init_once");
    ASSERT_NE(it, factory.snippets().end());
    EXPECT_FALSE(it->second.is_as_file());
    EXPECT_EQ(factory.find("deinit_once"), factory.snippets().end());
}

TEST(CodeSnippetFactory, OtherExtensionIsRefusedAndChangesNothing) {
    CodeSnippetFactory factory;
    // The "x" is there so that the end of the test can show that the refused request did not clear
    // the text.
    factory.require("k", "cu", true).stream() << "x";
    try {
        factory.require("k", "cpp", true);
        FAIL() << "accepted";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(),
                     "Code snippet k already exists with '.cu', but was required with '.cpp'");
    }
    ASSERT_EQ(factory.snippets().size(), 1u);
    EXPECT_EQ(factory.snippets().at("k").extension(), "cu");
    EXPECT_EQ(factory.snippets().at("k").stream().str(), "x");
}

TEST(CodeSnippetFactory, Paths) {
    CodeSnippetFactory plain;
    EXPECT_EQ(plain.output_folder(), ".");
    EXPECT_TRUE(plain.header_path().empty());

    // The pair holds the output folder first and the header path second; without it the folder
    // falls back to "." and the header path is empty.
    const std::pair<std::filesystem::path, std::filesystem::path> paths{"/tmp/out",
                                                                        "/tmp/out/foo.h"};
    CodeSnippetFactory with(&paths);
    EXPECT_EQ(with.output_folder(), "/tmp/out");
    EXPECT_EQ(with.header_path(), "/tmp/out/foo.h");
}

} // namespace
} // namespace velk::codegen
