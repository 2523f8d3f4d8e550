/*
 * Checks how a source location is built, compared and combined, and how an IR element carries one.
 * fields() flattens a location into one tuple, so a single comparison covers the presence flag,
 * both names and all four positions. Merging is driven by a table of pairs with expected results,
 * while the element test goes through a minimal concrete subclass.
 */
#include "ir/debug_info.h"

#include <gtest/gtest.h>

#include <tuple>

#include "ir/element.h"

namespace velk {
namespace {

auto fields(const DebugInfo& d) {
    return std::make_tuple(d.has(), d.filename(), d.function(), d.start_line(), d.start_column(),
                           d.end_line(), d.end_column());
}

TEST(DebugInfoTest, ConstructorsSetLocation) {
    EXPECT_EQ(fields(DebugInfo()), fields(DebugInfo()));
    EXPECT_FALSE(DebugInfo().has());
    EXPECT_EQ(DebugInfo().filename(), "");
    EXPECT_EQ(DebugInfo().end_column(), 0u);

    const DebugInfo anonymous("a.py", 1, 2, 3, 4);
    EXPECT_EQ(fields(anonymous), std::make_tuple(true, std::string("a.py"), std::string(""), 1ull, 2ull, 3ull, 4ull));
    // An inverted span is stored as given.
    const DebugInfo inverted("a.py", "f", 9, 8, 1, 0);
    EXPECT_EQ(fields(inverted), std::make_tuple(true, std::string("a.py"), std::string("f"), 9ull, 8ull, 1ull, 0ull));
}

struct MergeCase {
    const char* name;
    DebugInfo a;
    DebugInfo b;
    DebugInfo expected;
};

TEST(DebugInfoTest, Merge) {
    const DebugInfo inner("f.py", "fn", 10, 1, 12, 5);
    const DebugInfo outer("f.py", "fn", 3, 2, 20, 7);
    // merge takes the smaller start line and the larger end line, and each column travels with its
    // line: 4:1 to 6:2 joined with 5:3 to 9:9 gives 4:1 to 9:9. An empty function name adopts the
    // other one, while two differing names or files leave the first location unchanged, even where
    // the second, 0:0 to 9:9, would enclose it.
    const MergeCase cases[] = {
        {"location with empty", inner, DebugInfo(), inner},
        {"empty with location", DebugInfo(), inner, inner},
        {"spans inner first", inner, outer, outer},
        {"spans outer first", outer, inner, outer},
        // Equal start or end lines take the second pair even with a smaller first column.
        {"equal lines take second columns", DebugInfo("f.py", "fn", 5, 1, 8, 1),
         DebugInfo("f.py", "fn", 5, 9, 8, 3), DebugInfo("f.py", "fn", 5, 9, 8, 3)},
        {"different files", DebugInfo("a.py", "fn", 1, 1, 2, 2), DebugInfo("b.py", "fn", 0, 0, 9, 9),
         DebugInfo("a.py", "fn", 1, 1, 2, 2)},
        {"different functions", DebugInfo("a.py", "f", 1, 1, 2, 2), DebugInfo("a.py", "g", 0, 0, 9, 9),
         DebugInfo("a.py", "f", 1, 1, 2, 2)},
        {"first function empty", DebugInfo("a.py", 4, 1, 6, 2), DebugInfo("a.py", "g", 5, 3, 9, 9),
         DebugInfo("a.py", "g", 4, 1, 9, 9)},
        {"second function empty", DebugInfo("a.py", "f", 4, 1, 6, 2), DebugInfo("a.py", 1, 3, 5, 9),
         DebugInfo("a.py", "f", 1, 3, 6, 2)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fields(DebugInfo::merge(c.a, c.b)), fields(c.expected)) << c.name;
    }
    EXPECT_FALSE(DebugInfo::merge(DebugInfo(), DebugInfo()).has());
}

// Empty overrides make Element instantiable, so only the id and location it stores are under test.
class TestElement : public Element {
public:
    TestElement(std::uint64_t id, const DebugInfo& debug_info) : Element(id, debug_info) {}
    void validate(const Function&) const override {}
    void replace(symbolic::Expression, symbolic::Expression) override {}
};

TEST(ElementTest, HoldsIdAndReplacesDebugInfo) {
    TestElement element(7, DebugInfo("a.py", 1, 1, 1, 1));
    EXPECT_EQ(element.element_id(), 7u);
    element.set_debug_info(DebugInfo("b.py", "f", 2, 3, 4, 5));
    EXPECT_EQ(fields(element.debug_info()), fields(DebugInfo("b.py", "f", 2, 3, 4, 5)));
    // Hands the element its own location back, which must survive even if the getter returns a
    // reference to the stored object.
    element.set_debug_info(element.debug_info());
    EXPECT_EQ(element.debug_info().filename(), "b.py");
}

} // namespace
} // namespace velk
