/*
 * Covers the base layer of symbolic expressions: creating and recognising symbols, comparing,
 * relating, combining, parsing and substituting. Results are mostly compared as expressions, and
 * node classes are inspected where the stored form itself matters, as with a greater-than kept as
 * a swapped less-than. Much of the expected side comes from the parser, so the parser's own
 * results are also pinned against integers built directly.
 */
#include "symbolic/symbolic.h"

#include <gtest/gtest.h>

#include "ir/exceptions.h"
#include "symbolic/expression_matchers.h"

namespace velk {
namespace symbolic {
namespace {

Expression P(const std::string& text) { return parse(text); }

TEST(SymbolTest, ReservedNamesAreRefused) {
    // The check is on the exact spelling: the names accepted below differ from these in case or
    // length, and even the empty name passes.
    for (const std::string name : {"null", "NULL", "nullptr"}) {
        try {
            symbol(name);
            ADD_FAILURE() << name << " accepted";
        } catch (const InvalidVELKException& e) {
            EXPECT_EQ(std::string(e.what()), name + " is not a valid symbol");
        }
    }
    for (const std::string name : {"Null", "NULLPTR", "", "a.b", "nul"}) {
        EXPECT_EQ(symbol(name)->get_name(), name);
    }
    // The name form of uses checks the name instead of answering false.
    try {
        uses(P("n"), "NULL");
        ADD_FAILURE() << "NULL accepted";
    } catch (const InvalidVELKException& e) {
        EXPECT_STREQ(e.what(), "NULL is not a valid symbol");
    }
}

TEST(SymbolTest, SymbolsCompareByName) {
    const Symbol a = symbol("n");
    const Symbol b = symbol("n");
    // Two calls give two objects, so comparing handles by address cannot replace eq.
    EXPECT_NE(a.get(), b.get());
    EXPECT_TRUE(eq(a, b));
    EXPECT_FALSE(eq(a, symbol("m")));
}

TEST(SymbolTest, NullPointer) {
    EXPECT_EQ(__nullptr__()->get_name(), "__tovan_nullptr");
    EXPECT_TRUE(is_pointer(__nullptr__()));
    // The null pointer is recognised by its name, so a separately made symbol counts as well,
    // while one trailing underscore is enough to fail.
    EXPECT_TRUE(is_nullptr(symbol("__tovan_nullptr")));
    EXPECT_FALSE(is_pointer(symbol("p")));
    EXPECT_FALSE(is_nullptr(symbol("__tovan_nullptr_")));
}

TEST(SymbolicTest, AtomsAndUses) {
    // Function names are not collected: f in f(x) + y is missing from the names, and g() yields
    // none at all. The repeated n in the first row counts once.
    const struct {
        const char* text;
        std::vector<std::string> names;
    } cases[] = {
        {"n + n*m", {"m", "n"}},
        {"f(x) + y", {"x", "y"}},
        {"g()", {}},
        {"3", {}},
        {"max(i, idiv(j, 2)) < N", {"N", "i", "j"}},
    };
    for (const auto& c : cases) {
        std::set<std::string> expected(c.names.begin(), c.names.end());
        std::set<std::string> actual;
        for (const auto& s : atoms(P(c.text))) actual.insert(s->get_name());
        EXPECT_EQ(actual, expected) << c.text;
    }
    EXPECT_TRUE(uses(P("f(x) + 1"), symbol("x")));
    // Here f names a function and not a symbol, so it is not a use.
    EXPECT_FALSE(uses(P("f(x) + 1"), symbol("f")));
    EXPECT_TRUE(uses(P("2*i"), "i"));
}

TEST(SymbolicTest, EqualityOfPossiblyEmptyHandles) {
    const Expression n = P("n");
    // Two empty handles are equal, and an empty one differs from an expression on whichever side
    // it stands.
    EXPECT_TRUE(null_safe_eq(Expression(), Expression()));
    EXPECT_FALSE(null_safe_eq(Expression(), n));
    EXPECT_FALSE(null_safe_eq(n, Expression()));
    EXPECT_TRUE(null_safe_eq(n, symbol("n")));
    EXPECT_TRUE(eq(symbolic::add(n, one()), P("1 + n")));
}

TEST(SymbolicTest, TruthConstants) {
    EXPECT_TRUE(is_true(__true__()));
    EXPECT_TRUE(is_false(__false__()));
    // The truth constants are distinct from the integers 1 and 0, although the parser reads the
    // words true and false as those integers.
    EXPECT_FALSE(is_true(one()));
    EXPECT_FALSE(is_false(zero()));
    EXPECT_FALSE(is_true(symbolic::Lt(symbol("a"), symbol("b"))));
}

TEST(SymbolicTest, Relations) {
    const Expression x = symbol("x"), y = symbol("y");
    // x > y is stored as y < x and x >= y as y <= x, so code that reads the first argument finds y
    // there.
    const Condition gt = symbolic::Gt(x, y);
    ASSERT_TRUE(symcore::is_a<symcore::StrictLessThan>(*gt));
    EXPECT_SYM_EQ(symcore::down_cast<symcore::Relational>(*gt).get_arg1(), y);
    const Condition ge = symbolic::Ge(x, y);
    ASSERT_TRUE(symcore::is_a<symcore::LessThan>(*ge));
    EXPECT_SYM_EQ(symcore::down_cast<symcore::Relational>(*ge).get_arg1(), y);

    // Relations fold to a constant as soon as they are built when both sides are the same or
    // numeric.
    EXPECT_TRUE(is_true(symbolic::Eq(x, x)));
    EXPECT_TRUE(is_false(symbolic::Le(integer(2), integer(1))));
    EXPECT_TRUE(is_true(symbolic::Ne(integer(2), integer(1))));
    EXPECT_TRUE(is_false(symbolic::Lt(x, x)));
}

TEST(SymbolicTest, Connectives) {
    const Condition lt = symbolic::Lt(symbol("a"), symbol("b"));
    // The opposite relation, not a wrapped Not.
    EXPECT_SYM_EQ(symbolic::Not(lt), symbolic::Le(symbol("b"), symbol("a")));
    EXPECT_SYM_EQ(symbolic::Not(symbolic::Not(lt)), lt);
    EXPECT_TRUE(is_false(symbolic::Not(__true__())));
    EXPECT_SYM_EQ(symbolic::And(lt, __true__()), lt);
    EXPECT_TRUE(is_true(symbolic::Or(lt, __true__())));
    // a < b and b <= a exclude each other, so the conjunction folds to false instead of keeping
    // two terms.
    EXPECT_TRUE(is_false(symbolic::And(lt, symbolic::Not(lt))));
    const Condition both = symbolic::And(lt, symbolic::Lt(symbol("c"), symbol("d")));
    EXPECT_TRUE(symcore::is_a<symcore::And>(*both));
    EXPECT_EQ(both->get_args().size(), 2u);
}

TEST(SymbolicTest, Arithmetic) {
    const Expression n = symbol("n");
    EXPECT_SYM_EQ(symbolic::sub(symbolic::add(n, integer(10)), n), integer(10));
    EXPECT_SYM_EQ(symbolic::mul(n, n), symbolic::pow(n, integer(2)));
    EXPECT_SYM_EQ(symbolic::max(integer(1), integer(2)), integer(2));
    EXPECT_SYM_EQ(symbolic::min(n, n), n);
    EXPECT_SYM_EQ(symbolic::expand(P("(a + b)*(a - b)")), P("a**2 - b**2"));
    // Expansion also reaches into function arguments, not just the outermost product.
    EXPECT_SYM_EQ(symbolic::expand(P("f((x + 1)**2)")), P("f(x**2 + 2*x + 1)"));
}

TEST(SymbolicTest, Parse) {
    // Truth words turn into integers and take part in arithmetic: n + false drops the term and
    // n*true leaves n. The caret is a power, not an exclusive or.
    const struct {
        const char* text;
        const char* expected;
    } cases[] = {
        {"true", "1"},
        {"false", "0"},
        {"n + false", "n"},
        {"n*true", "n"},
        {"2^3", "8"},
        {"threadIdx.x + 1", "1 + threadIdx.x"},
    };
    for (const auto& c : cases) EXPECT_SYM_EQ(P(c.text), P(c.expected)) << c.text;
    // In the rows above both sides pass through the parser; this compares with an integer built
    // without it.
    EXPECT_SYM_EQ(P("true"), integer(1));
    EXPECT_THROW(P("n +"), symcore::ParseError);
}

TEST(SymbolicTest, Substitution) {
    const Expression x = symbol("x"), y = symbol("y");
    EXPECT_SYM_EQ(subs(P("2*x + 1"), x, y), P("2*y + 1"));
    // The replaced part need not be a symbol: the coefficient 2 itself gives way to y, and the 1
    // stays.
    EXPECT_SYM_EQ(subs(P("2*x + 1"), integer(2), y), P("x*y + 1"));
    EXPECT_SYM_EQ(subs(P("f(x)"), x, integer(3)), P("f(3)"));

    const Condition c = symbolic::Lt(x, y);
    // Relations fold again once both sides are numbers.
    EXPECT_TRUE(is_true(subs(symbolic::Lt(x, integer(2)), x, integer(1))));
    // Replacing the whole condition leaves an integer, which is no boolean, so the cast back to a
    // condition has to throw.
    try {
        subs(c, c, integer(1));
        ADD_FAILURE() << "a condition turned into an integer";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "rcp_dynamic_cast: cannot convert.");
    }
}

} // namespace
} // namespace symbolic
} // namespace velk
