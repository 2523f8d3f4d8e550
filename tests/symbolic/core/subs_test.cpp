/*
 * Checks how symcore replaces parts of an expression: subs also matches inside sums, products and
 * powers, while xreplace replaces whole nodes only. Table rows are parsed from text, rewritten
 * through a one-entry map and compared with the parsed expected text. The remaining tests build
 * their inputs by hand to check object identity, node class, simultaneous replacement and the
 * error for an ill-typed result.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "symbolic/core/expect_core_eq.h"
#include "symbolic/core/symcore.h"

using namespace symcore;

namespace {

RCP<const Basic> P(const std::string& text) { return parse(text); }

map_basic_basic one_entry(const std::string& old_text, const std::string& new_text) {
    map_basic_basic m;
    m[P(old_text)] = P(new_text);
    return m;
}

struct SubsCase {
    std::string expr, old_text, new_text, expected;
};

// Taking the rewrite as a function pointer lets subs and xreplace run the same kind of table. The
// expected text is parsed too, so rows compare expressions, not spellings.
void expect_rewrites(RCP<const Basic> (*rewrite)(const RCP<const Basic>&, const map_basic_basic&),
                     const std::vector<SubsCase>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expr + " with " + c.old_text + " -> " + c.new_text);
        EXPECT_CORE_EQ(rewrite(P(c.expr), one_entry(c.old_text, c.new_text)), P(c.expected));
    }
}

TEST(SubsTest, SubstitutingSemantics) {
    // A power matches when the exponents divide evenly: x**6 over x**2 has ratio 3 and gives y**3,
    // x**(-2) has ratio -1 and gives 1/y, but 3/2 leaves x**3 alone. In a sum, 2*x does not match
    // within the term 2*x*y, whereas x*y does and keeps the coefficient 2.
    expect_rewrites(subs, {
        // whole sub-expressions
        {"x + y", "x + y", "z", "z"},
        {"f(x + 1, y)", "x + 1", "z", "f(z, y)"},
        {"x**2 + x", "x", "y + 1", "(y + 1)**2 + y + 1"},
        // the constant and the coefficients of a sum
        {"2*x + 1", "2", "y", "x*y + 1"},
        {"i + 1", "1", "z", "i + z"},
        {"2*x*y + 1", "2*x", "z", "2*x*y + 1"},
        {"3*x + 1", "3*x", "z", "z + 1"},
        {"2*x*y + 1", "x*y", "z", "2*z + 1"},
        {"2*x*y", "x*y", "z", "2*z"},
        {"x + y + 1", "x + y", "z", "z + 1"},
        // powers: an integer ratio of exponents
        {"x**4", "x**2", "y", "y**2"},
        {"x**(-2)", "x**2", "y", "1/y"},
        {"x**6*z", "x**2", "y", "y**3*z"},
        {"x**(2*n)", "x**n", "y", "y**2"},
        {"x**3", "x**2", "y", "x**3"},
        {"x**2", "2", "n", "x**n"},
        // a factor that becomes 0
        {"x*y", "y", "0", "0"},
        {"2*x*y**2", "y", "0", "0"},
        // rebuilt nodes fold again
        {"max(x, 3)", "x", "5", "5"},
        {"min(x, y, 2)", "y", "x", "min(x, 2)"},
        {"ceiling(x/2)", "x", "7", "4"},
        {"abs(x - 3)", "x", "1", "2"},
        {"x < y", "y", "x", "False"},
        {"x <= y + 1", "y", "x - 1", "True"},
        {"x == y", "x", "y", "True"},
        {"And(x < y, y < z)", "z", "y", "False"},
        {"Or(i < N, j < M)", "j", "M", "i < N"},
        {"Not(x == y)", "x", "1", "1 != y"},
        {"f(x) + g(y)", "x", "y", "f(y) + g(y)"},
        {"n + 10 - x", "x", "n", "10"},
    });
}

TEST(SubsTest, SimultaneousAndUnchanged) {
    auto x = symbol("x"), y = symbol("y");
    // One replacement after the other would turn x + 2*y into 3*y and then 3*x, not y + 2*x.
    map_basic_basic swap{{x, y}, {y, x}};
    EXPECT_CORE_EQ(subs(P("x + 2*y"), swap), P("y + 2*x"));
    EXPECT_CORE_EQ(subs(P("x**y"), swap), P("y**x"));

    // Nothing to replace: the very same object comes back.
    auto e = P("f(a, b + 1) + max(a, c)*d**2 + ceiling(a/2)");
    // Compares addresses, so an equal but rebuilt tree fails.
    EXPECT_EQ(subs(e, one_entry("z", "1")).get(), e.get());
    EXPECT_EQ(subs(e, {}).get(), e.get());
}

TEST(SubsTest, FunctionSymbolsComeBackPlain) {
    // Shares its name with a plain zext_i64 call, so the C++ class has to be checked separately by
    // the casts below.
    class Tagged : public FunctionSymbol {
    public:
        explicit Tagged(RCP<const Basic> arg) : FunctionSymbol("zext_i64", {std::move(arg)}) {}
    };
    auto n = symbol("n");
    RCP<const Basic> tagged = make_rcp<const Tagged>(n);
    auto got = subs(add(tagged, integer(1)), one_entry("n", "m"));
    EXPECT_CORE_EQ(got, P("zext_i64(m) + 1"));
    for (const auto& f : function_symbols(got)) EXPECT_EQ(dynamic_cast<const Tagged*>(f.get()), nullptr);
    // An untouched one keeps its class.
    EXPECT_EQ(subs(tagged, one_entry("k", "1")).get(), tagged.get());
}

TEST(SubsTest, SharedSubtreesRewrittenOnce) {
    auto s = P("(x + 1)**2*y");
    auto e = function_symbol("f", {s, s, add(s, symbol("z"))});
    auto got = subs(e, one_entry("x", "w"));
    vec_basic args = got->get_args();
    // Stops the test here on a wrong count, before args is indexed.
    ASSERT_EQ(args.size(), 3u);
    EXPECT_CORE_EQ(args[0], P("(w + 1)**2*y"));
    // Rewriting each occurrence separately would give equal objects at different addresses.
    EXPECT_EQ(args[0].get(), args[1].get());
}

TEST(SubsTest, ConnectiveOperandMustStayBoolean) {
    auto c = P("And(x < y, y < z)");
    // Caught by hand rather than with EXPECT_THROW because the message is checked as well.
    try {
        subs(c, one_entry("x < y", "1"));
        ADD_FAILURE() << "expected a cast error";
    } catch (const std::runtime_error& ex) {
        EXPECT_STREQ(ex.what(), "rcp_dynamic_cast: cannot convert.");
    }
}

TEST(XreplaceTest, WholeSubexpressionsOnly) {
    // Where subs gives y**2 and 2*z, x**4 and 2*x*y stay as they are; rebuilt nodes still fold, so
    // max(2, 1) becomes 2.
    expect_rewrites(xreplace, {
        {"x**4", "x**2", "y", "x**4"},
        {"x**2 + 1", "x**2", "y", "y + 1"},
        {"2*x + 1", "2", "y", "x*y + 1"},
        {"2*x*y", "x*y", "z", "2*x*y"},
        {"f(x) + x", "x", "3", "f(3) + 3"},
        {"max(x, 1)", "x", "2", "2"},
    });
}

} // namespace
