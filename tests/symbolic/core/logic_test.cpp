/*
 * Checks relations and the boolean operators built on them. Operands come from parsed text or
 * symbols, pass through a maker, and the result is compared by structure with a constant, a
 * simpler expression or a rebuilt node. The makers are expected to decide what they can at
 * construction, to store relations in a reduced set of forms, and to put operands of And, Or and
 * Xor into a canonical order. Negation ties these together, since spotting a complementary pair
 * depends on the negated form of one operand being equal to the other.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "symbolic/core/expect_core_eq.h"
#include "symbolic/core/symcore.h"

using namespace symcore;

namespace {

// "nan" reads as a symbol; the tables mean the number.
RCP<const Basic> P(const std::string& text) { return text == "nan" ? not_a_number() : parse(text); }
// The text must parse to a boolean, such as a relation; a bare symbol or number doesn't qualify.
RCP<const Boolean> B(const std::string& text) { return rcp_dynamic_cast<const Boolean>(parse(text)); }

using RelationMaker = RCP<const Boolean> (*)(const RCP<const Basic>&, const RCP<const Basic>&);

// The expected outcome of a maker: a boolean constant, or No when it must leave a relation
// standing.
enum class Folds { True, False, No };

TEST(RelationTest, Folding) {
    struct Case {
        const char* name;
        RelationMaker make;
        std::string a, b;
        Folds expected;
    };
    // Equal sides aren't enough to decide a row: x <= x is True, yet nan <= nan is False and zoo
    // <= zoo stays open. With NaN only Ne holds. For Eq and Ne a constant difference settles the
    // answer without knowing the symbol: N + 1 and N - 2 differ by 3, so they can't be equal. For
    // n + 1 against 2*n the difference still contains n, and for n + oo it isn't a finite
    // constant, so both stay open.
    const std::vector<Case> cases = {
        {"Eq", Eq, "x", "x", Folds::True},        {"Eq", Eq, "1", "2", Folds::False},
        {"Eq", Eq, "2", "2.0", Folds::True},      {"Eq", Eq, "oo", "oo", Folds::True},
        {"Eq", Eq, "x", "y", Folds::No},          {"Eq", Eq, "nan", "nan", Folds::False},
        {"Ne", Ne, "nan", "1", Folds::True},      {"Ne", Ne, "x", "x", Folds::False},
        {"Ne", Ne, "3", "4", Folds::True},        {"Lt", Lt, "x", "x", Folds::False},
        {"Le", Le, "x", "x", Folds::True},        {"Le", Le, "2", "1", Folds::False},
        {"Lt", Lt, "1/2", "0.6", Folds::True},    {"Lt", Lt, "1", "oo", Folds::True},
        {"Lt", Lt, "-oo", "oo", Folds::True},     {"Le", Le, "oo", "2", Folds::False},
        {"Le", Le, "oo", "oo", Folds::True},      {"Lt", Lt, "nan", "1", Folds::False},
        {"Le", Le, "nan", "nan", Folds::False},   {"Lt", Lt, "zoo", "1", Folds::No},
        {"Le", Le, "zoo", "zoo", Folds::No},      {"Lt", Lt, "x", "oo", Folds::No},
        {"Gt", Gt, "3", "2", Folds::True},        {"Ge", Ge, "2", "3", Folds::False},
        {"Ge", Ge, "n", "n", Folds::True},
        // Sides that differ by a constant.
        {"Eq", Eq, "n + 1", "n", Folds::False},   {"Ne", Ne, "n", "n + 1", Folds::True},
        {"Eq", Eq, "N + 1", "N - 2", Folds::False},
        {"Eq", Eq, "2*n - 1", "2*n", Folds::False},
        {"Eq", Eq, "n + 1", "2*n", Folds::No},    {"Eq", Eq, "n + m", "n", Folds::No},
        {"Eq", Eq, "n + oo", "n", Folds::No},
        // Boolean operands.
        {"Eq", Eq, "True", "False", Folds::False}, {"Eq", Eq, "False", "False", Folds::True},
        {"Ne", Ne, "True", "False", Folds::True},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + "(" + c.a + ", " + c.b + ")");
        auto got = c.make(P(c.a), P(c.b));
        switch (c.expected) {
        case Folds::True: EXPECT_CORE_EQ(got, boolean_true()); break;
        case Folds::False: EXPECT_CORE_EQ(got, boolean_false()); break;
        // The makers give different relation kinds, so the check is against their common base.
        case Folds::No: EXPECT_TRUE(is_a_sub<Relational>(*got)) << str(*got); break;
        }
    }
}

TEST(RelationTest, StoredOrientationAndKinds) {
    auto x = symbol("x"), y = symbol("y");
    struct Case {
        RCP<const Boolean> got;
        TypeID kind;
        RCP<const Basic> lhs, rhs;
    };
    // Gt and Ge have no kind of their own: x > y is stored as y < x, and x >= y as y <= x. The
    // sides are otherwise left as given, so Ne(y, x) keeps y first.
    const std::vector<Case> cases = {
        {Lt(x, y), TypeID::StrictLessThan, x, y}, {Le(x, y), TypeID::LessThan, x, y},
        {Gt(x, y), TypeID::StrictLessThan, y, x}, {Ge(x, y), TypeID::LessThan, y, x},
        {Eq(x, y), TypeID::Equality, x, y},       {Ne(y, x), TypeID::Unequality, y, x},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(str(*c.got));
        // The kind has to be confirmed before the cast to Relational below, hence an ASSERT.
        ASSERT_EQ(c.got->get_type_code(), c.kind);
        const auto& r = down_cast<Relational>(*c.got);
        EXPECT_CORE_EQ(r.get_arg1(), c.lhs);
        EXPECT_CORE_EQ(r.get_arg2(), c.rhs);
    }
    EXPECT_CORE_EQ(Gt(x, y), Lt(y, x));
    EXPECT_FALSE(eq(*Lt(x, y), *Le(x, y)));
    EXPECT_FALSE(eq(*Lt(x, y), *Lt(y, x)));
}

TEST(RelationTest, BooleanOperands) {
    auto rel = Lt(symbol("a"), symbol("b"));
    // A relation compared with a constant stays a node with both sides as given.
    auto e = Eq(rel, boolean_true());
    ASSERT_TRUE(is_a<Equality>(*e));
    EXPECT_CORE_EQ(down_cast<Equality>(*e).get_arg1(), rel);
    EXPECT_TRUE(is_a<Unequality>(*Ne(rel, boolean_false())));
    // Two equal relations are equal whatever their truth value, so this folds even though neither
    // side is a constant.
    EXPECT_CORE_EQ(Eq(rel, rel), boolean_true());

    // Constants can be tested for equality but have no order, so the four ordering makers must
    // throw when given two of them.
    for (auto make : {Lt, Le, Gt, Ge}) {
        try {
            make(boolean_true(), boolean_false());
            ADD_FAILURE() << "comparing two boolean constants did not throw";
        } catch (const SymbolicException& ex) {
            // The exact text is part of the check; rewording the message in the library breaks
            // this test.
            EXPECT_STREQ(ex.what(), "Invalid comparison of Boolean objects.");
        }
    }
}

TEST(LogicTest, ConstantsAreShared) {
    // Pointers are compared here, not structure: each way of obtaining a constant must return the
    // same object.
    EXPECT_EQ(boolean_true().get(), boolean(true).get());
    EXPECT_EQ(boolean_false().get(), logical_not(boolean_true()).get());
    EXPECT_FALSE(eq(*boolean_true(), *boolean_false()));
    // True is not the number 1, although many languages treat them alike.
    EXPECT_FALSE(eq(*boolean_true(), *integer(1)));
}

TEST(LogicTest, Negation) {
    auto a = symbol("a"), b = symbol("b"), c = symbol("c"), d = symbol("d");
    // An Xor has no simpler negation, so it serves as the operand that needs a real Not node.
    auto x = logical_xor({Lt(a, b), Lt(c, d)});
    ASSERT_TRUE(is_a<Xor>(*x));
    struct Case {
        RCP<const Boolean> in, expected;
    };
    // A relation is negated by changing its kind, and for an ordering also by swapping sides: not
    // a < b becomes b <= a. And and Or swap roles while each operand is negated. The last row
    // builds the Not directly, so that logical_not has something to unwrap.
    const std::vector<Case> cases = {
        {Lt(a, b), Le(b, a)},
        {Le(a, b), Lt(b, a)},
        {Eq(a, b), Ne(a, b)},
        {Ne(a, b), Eq(a, b)},
        {boolean_true(), boolean_false()},
        {boolean_false(), boolean_true()},
        {logical_and({Lt(a, b), Eq(c, d)}), logical_or({Le(b, a), Ne(c, d)})},
        {logical_or({Lt(a, b), Eq(c, d)}), logical_and({Le(b, a), Ne(c, d)})},
        {make_rcp<const Not>(x), x},
    };
    for (const auto& cs : cases) {
        SCOPED_TRACE(str(*cs.in));
        EXPECT_CORE_EQ(logical_not(cs.in), cs.expected);
        // Negating twice must lead back to the input, which holds only if the rules above are
        // inverses of each other.
        EXPECT_CORE_EQ(logical_not(logical_not(cs.in)), cs.in);
    }
    auto nx = logical_not(x);
    ASSERT_TRUE(is_a<Not>(*nx));
    EXPECT_CORE_EQ(down_cast<Not>(*nx).get_arg(), x);
}

TEST(LogicTest, AndOrFolding) {
    auto p = B("i < N"), q = B("j <= M"), r = B("k == 0");
    auto t = boolean_true(), f = boolean_false();
    // The negation of this one is a Not node, not another relation, so it exercises the second way
    // of finding complementary operands.
    auto xo = logical_xor({p, q});
    struct Case {
        const char* what;
        RCP<const Boolean> got, expected;
    };
    // True is the identity of And and absorbs in Or; False does the reverse, and the empty call
    // returns the identity. A pair such as i < N and i >= N cancels because the latter is stored
    // as N <= i, which is exactly the negation of the former. The longer rows place the pair among
    // unrelated operands, so it has to be found whatever the operand count. Flattening comes with
    // merging of duplicates: p or (p or q) is p or q.
    const std::vector<Case> cases = {
        {"empty And", logical_and({}), t},
        {"empty Or", logical_or({}), f},
        {"single", logical_and({p}), p},
        {"identity dropped", logical_and({p, t}), p},
        {"absorbing wins", logical_and({p, q, f}), f},
        {"Or identity", logical_or({f, q}), q},
        {"Or absorbing", logical_or({p, t}), t},
        {"complementary Or", logical_or({B("i < N"), B("N <= i")}), t},
        {"complementary And", logical_and({B("i < N"), B("i >= N")}), f},
        {"complementary Eq/Ne", logical_and({B("x == y"), B("x != y"), p}), f},
        {"complementary Not", logical_or({xo, logical_not(xo)}), t},
        {"complementary among many",
         logical_and({p, q, r, B("a < b"), B("c < d"), B("N <= j"), B("j < N")}), f},
        {"complementary Not among many",
         logical_or({p, q, r, B("a < b"), logical_not(xo), B("c < d"), xo}), t},
        {"same kind flattened", logical_and({p, logical_and({q, r})}), logical_and({p, q, r})},
        {"duplicates", logical_or({p, logical_or({p, q})}), logical_or({p, q})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_CORE_EQ(c.got, c.expected);
    }

    // Three operands stay three, and a nested Or inside an And is kept as one operand.
    auto three = logical_and({p, logical_and({q, r})});
    // The size is checked as well, because two equally nested results would also pass the table's
    // comparison.
    ASSERT_TRUE(is_a<And>(*three));
    EXPECT_EQ(three->get_args().size(), 3u);
    auto mixed = logical_and({p, logical_or({q, r})});
    ASSERT_TRUE(is_a<And>(*mixed));
    EXPECT_EQ(mixed->get_args().size(), 2u);
    // Not complementary: same relation kind, or a relation and a different negation.
    EXPECT_TRUE(is_a<Or>(*logical_or({B("i < N"), B("N < i")})));
    // The negation of i < N is N <= i; with j in its place the two say nothing about each other.
    EXPECT_TRUE(is_a<And>(*logical_and({B("i < N"), B("N <= j")})));
    // a < b and b < a can't both hold, but neither is the exact negation of the other, so no
    // folding happens and five operands remain.
    EXPECT_EQ(logical_and({p, q, r, B("a < b"), B("b < a")})->get_args().size(), 5u);
    // Operand order is canonical.
    EXPECT_CORE_EQ(logical_or({q, p}), logical_or({p, q}));
}

TEST(LogicTest, Xor) {
    auto p = B("i < N"), q = B("j < M");
    // False is the identity of Xor, so it is the result for no operands and disappears beside
    // others.
    EXPECT_CORE_EQ(logical_xor({}), boolean_false());
    EXPECT_CORE_EQ(logical_xor({p}), p);
    EXPECT_CORE_EQ(logical_xor({p, boolean_false()}), p);
    // Equal operands cancel in pairs; a set could not keep both.
    EXPECT_CORE_EQ(logical_xor({p, p}), boolean_false());
    // The two equal operands aren't adjacent, yet they still cancel and leave q alone.
    EXPECT_CORE_EQ(logical_xor({p, q, p}), q);
    auto x = logical_xor({p, q});
    ASSERT_TRUE(is_a<Xor>(*x));
    // Like And and Or, Xor doesn't depend on the order in which its operands are given.
    EXPECT_CORE_EQ(x, logical_xor({q, p}));
}

} // namespace
