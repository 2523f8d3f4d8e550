/*
 * Checks symbolic::simplify on expressions parsed from text. A table compares each result with its
 * expected form, and further tests look at what such a comparison leaves open: node identity, the
 * class of a rebuilt node, and integers beyond 64 bits.
 */
#include "symbolic/simplification.h"

#include <gtest/gtest.h>

#include "symbolic/expression_matchers.h"
#include "symbolic/special_functions.h"

namespace velk {
namespace symbolic {
namespace {

Expression P(const std::string& text) { return parse(text); }

TEST(SimplifyTest, Rules) {
    // Integer division truncates toward zero and the remainder takes the dividend's sign: -7 over
    // 2 gives -3, and -7 modulo 3 gives -1, since -7 = 3 * -2 - 1.
    const struct {
        const char* text;
        const char* expected;
    } cases[] = {
        {"max(a, b) + c", "max(a + c, b + c)"},
        {"max(n, 4) + 1", "max(n + 1, 5)"},
        {"max(a, max(b, 2)) + c + 1", "max(a + c + 1, b + c + 1, c + 3)"},
        // A multiple of a maximum is a product and is not distributed.
        {"2*max(a, b) + c", "2*max(a, b) + c"},
        {"idiv(4*n, 4)", "n"},
        {"idiv(4*n*m, 4)", "n*m"},
        {"idiv(8*n, 4)", "idiv(8*n, 4)"},
        {"idiv(n*m, m)", "idiv(n*m, m)"},
        {"idiv(7, 2)", "3"},
        {"idiv(-7, 2)", "-3"},
        {"idiv(4*n + 4, 4)", "idiv(4*n + 4, 4)"},
        {"imod(7, 3)", "1"},
        {"imod(-7, 3)", "-1"},
        {"imod(n, 3)", "imod(n, 3)"},
        {"zext_i64(3)", "3"},
        {"zext_i64(max(0, n))", "max(0, n)"},
        {"zext_i64(idiv(4*n, 4))", "zext_i64(n)"},
        {"zext_i64(-1)", "zext_i64(-1)"},
        {"zext_i64(n)", "zext_i64(n)"},
        {"n < idiv(4*m, 4)", "n < m"},
        {"n >= idiv(4*m, 4)", "m <= n"},
        {"idiv(7, 2) < 4", "True"},
        {"idiv(6, 2) <= 2", "False"},
        {"n + 1", "n + 1"},
        // Calls read from text with an unexpected arity are left alone.
        {"idiv(n)", "idiv(n)"},
        {"imod(1, 2, 3)", "imod(1, 2, 3)"},
        {"zext_i64()", "zext_i64()"},
    };
    // The expected text is parsed but not simplified, so a rule that fails to fire shows up as a
    // mismatch.
    for (const auto& c : cases) EXPECT_SYM_EQ(symbolic::simplify(P(c.text)), P(c.expected)) << c.text;
}

TEST(SimplifyTest, KeepsNodesAndClasses) {
    // A zero divisor gives back the node itself.
    for (const char* text : {"idiv(n, 0)", "imod(7, 0)"}) {
        const Expression e = P(text);
        // Comparing pointers is stricter than comparing structure: an equal but rebuilt node would
        // fail.
        EXPECT_EQ(symbolic::simplify(e).get(), e.get()) << text;
    }
    const Expression folded = symbolic::simplify(P("zext_i64(idiv(4*n, 4))"));
    // The argument folds to n, yet the rebuilt call must still be a ZExtI64Function, not a generic
    // function of the same name.
    EXPECT_NE(dynamic_cast<const ZExtI64Function*>(folded.get()), nullptr);
    const Expression ge = symbolic::simplify(P("idiv(8*n, 8) >= m"));
    // A >= is held as <= with its sides swapped, so the folded idiv(8*n, 8) is the second
    // argument. The assertion stops the test before the down_cast below could meet another class.
    ASSERT_TRUE(symcore::is_a<symcore::LessThan>(*ge));
    EXPECT_SYM_EQ(symcore::down_cast<symcore::Relational>(*ge).get_arg2(), P("n"));
}

TEST(SimplifyTest, IntegerLimits) {
    // The smallest value over -1 does not fit 64 bits but must not trap.
    EXPECT_EQ(testing::text(symbolic::simplify(P("idiv(-9223372036854775808, -1)"))), "9223372036854775808");
    // 99999999999999999999 exceeds 64 bits, so simplify must throw rather than return a wrapped
    // value; returning at all counts as a failure.
    for (const char* text : {"idiv(99999999999999999999, 2)", "imod(99999999999999999999, 2)",
                             "zext_i64(99999999999999999999)"}) {
        try {
            symbolic::simplify(P(text));
            ADD_FAILURE() << text << " folded";
        } catch (const symcore::SymbolicException& e) {
            EXPECT_STREQ(e.what(), "as_int: Integer larger than int") << text;
        }
    }
}

} // namespace
} // namespace symbolic
} // namespace velk
