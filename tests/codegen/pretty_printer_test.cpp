/*
 * Pins down when PrettyPrinter inserts its indent: before the first piece written to a new printer
 * and before the first piece after std::endl. The other tests change the indent midway, clear the
 * text, and write to a frozen printer, which must throw and keep its text empty.
 */
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>

#include "codegen/pretty_printer.h"

namespace velk::codegen {
namespace {

TEST(PrettyPrinter, IndentsFirstPieceAfterEachLineEnd) {
    struct Case {
        const char* name;
        std::function<void(PrettyPrinter&)> write;
        std::string expected;
    };
    const Case cases[] = {
        {"two lines", [](PrettyPrinter& p) { p << "a" << std::endl
                                               << "b"; }, "    a\n    b"},
        {"pieces of one line",
         [](PrettyPrinter& p) {
             p << "a"
               << "b"
               << "c" << std::endl;
         },
         "    abc\n"},
        {"line end inside a text is not a line start",
         [](PrettyPrinter& p) {
             p << "{\n"
               << "x";
         },
         "    {\nx"},
        {"flush neither indents nor starts a line",
         [](PrettyPrinter& p) { p << std::flush << "a" << std::flush << "b"; }, "    ab"},
        {"integers in decimal", [](PrettyPrinter& p) { p << 42ul << " " << -7; }, "    42 -7"},
        {"nesting by four",
         [](PrettyPrinter& p) {
             p << "for" << std::endl;
             // The indent goes from 4 to 8 for the body and back to 4 before the closing brace;
             // each change applies from the next line start.
             p.setIndent(p.indent() + 4);
             p << "x = 1;" << std::endl;
             p.setIndent(p.indent() - 4);
             p << "}" << std::endl;
         },
         "    for\n        x = 1;\n    }\n"},
    };
    for (const Case& c : cases) {
        PrettyPrinter p(4, false);
        c.write(p);
        EXPECT_EQ(p.str(), c.expected) << c.name;
    }
}

// While the indent is zero or less, a write adds no spaces and doesn't use up the line start. "a"
// therefore leaves it pending, and "b" gets the four spaces set in between, giving "a    b".
TEST(PrettyPrinter, NonPositiveIndentKeepsTheLineStartPending) {
    PrettyPrinter p(0, false);
    p << "a";
    p.setIndent(4);
    p << "b" << std::endl << "c";
    EXPECT_EQ(p.str(), "a    b\n    c");

    // A negative indent acts like zero.
    PrettyPrinter negative(-8, false);
    negative << "x" << std::endl << "y";
    EXPECT_EQ(negative.str(), "x\ny");

    PrettyPrinter changed(2, false);
    // changeIndent takes a difference, so 2 - 1 leaves 1, whereas setIndent takes the new value
    // itself.
    changed.changeIndent(-1);
    EXPECT_EQ(changed.indent(), 1);
}

TEST(PrettyPrinter, ClearEmptiesTextButKeepsIndentAndLineStart) {
    PrettyPrinter p(4, false);
    p << "a" << std::endl;
    // The std::endl came before the clear, and the line start it left pending survives, so "b" is
    // indented.
    p.clear();
    EXPECT_EQ(p.str(), "");
    p << "b";
    EXPECT_EQ(p.str(), "    b");
}

TEST(PrettyPrinter, FrozenPrinterRefusesEveryWrite) {
    PrettyPrinter p(4, true);
    // ADD_FAILURE doesn't throw, so an accepted write is recorded and the remaining writes still
    // run.
    auto expect_frozen = [&](const std::function<void()>& write) {
        try {
            write();
            ADD_FAILURE() << "write accepted";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "PrettyPrinter is frozen");
        }
    };
    expect_frozen([&] { p << "a"; });
    expect_frozen([&] { p << std::endl; });
    expect_frozen([&] { p << 1ul; });
    EXPECT_EQ(p.str(), "");
    // Clearing is not refused: a throw here would fail the test.
    p.clear();
    EXPECT_EQ(p.str(), "");
}

} // namespace
} // namespace velk::codegen
