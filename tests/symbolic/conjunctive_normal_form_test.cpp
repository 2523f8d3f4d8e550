/*
 * Checks the rewriting of truth-valued expressions into a conjunction of clauses, each a list of
 * literals joined by or. Conditions are built with the parser or the symbolic makers, converted,
 * and compared literal by literal with an expected nested list. That comparison is sensitive to
 * order, so expected lists for connectives are read back from the arguments of built nodes.
 * Further tests cover inputs that raise CNFException and the helper that distributes or over two
 * clause lists.
 */
#include "symbolic/conjunctive_normal_form.h"

#include <gtest/gtest.h>

#include "symbolic/expression_matchers.h"

namespace velk {
namespace symbolic {
namespace {

Condition C(const std::string& text) { return symcore::rcp_dynamic_cast<const symcore::Boolean>(parse(text)); }

// Gives the arguments in the order the connective holds them, which need not be the order they
// were written in. Each must itself be a Boolean, so this suits connectives and not relations such
// as "a < b".
std::vector<Condition> operands(const Condition& c) {
    std::vector<Condition> result;
    for (const auto& arg : c->get_args()) result.push_back(symcore::rcp_dynamic_cast<const symcore::Boolean>(arg));
    return result;
}

// A negation kept as a node, as the parser or a rebuilt tree may hold it.
Condition raw_not(const Condition& c) { return symcore::make_rcp<const symcore::Not>(c); }

// The size checks come first because the loops index both lists with the same i and j. A failed
// ASSERT returns from this helper alone, so the caller's next case still runs.
void expect_cnf(const CNF& actual, const CNF& expected, const std::string& what) {
    ASSERT_EQ(actual.size(), expected.size()) << what;
    for (std::size_t i = 0; i < actual.size(); ++i) {
        ASSERT_EQ(actual[i].size(), expected[i].size()) << what << " clause " << i;
        for (std::size_t j = 0; j < actual[i].size(); ++j) {
            EXPECT_SYM_EQ(actual[i][j], expected[i][j]) << what << " clause " << i << " literal " << j;
        }
    }
}

// Each row ends as one clause with one literal, even plain true. Comparison with a truth constant
// folds when the other side is a relation: (a < b) != true becomes b <= a, while relation ==
// relation and x == true stay as they are. A negated relation turns into its opposite, so not (a
// <= b) gives b < a.
TEST(ConjunctiveNormalFormTest, Literals) {
    const struct {
        Condition c;
        CNF expected;
        const char* what;
    } cases[] = {
        {C("a < b"), {{C("a < b")}}, "relation"},
        {__true__(), {{__true__()}}, "true"},
        {symbolic::Eq(C("a < b"), __true__()), {{C("a < b")}}, "relation == true"},
        {symbolic::Ne(C("a < b"), __true__()), {{C("b <= a")}}, "relation != true"},
        {symbolic::Eq(__false__(), C("a < b")), {{C("b <= a")}}, "false == relation"},
        {symbolic::Ne(__false__(), C("a <= b")), {{C("a <= b")}}, "false != relation"},
        {symbolic::Eq(C("a < b"), C("c < d")), {{symbolic::Eq(C("a < b"), C("c < d"))}}, "relation == relation"},
        {symbolic::Eq(symbol("x"), __true__()), {{symbolic::Eq(symbol("x"), __true__())}}, "non-relations"},
        {C("x == y"), {{C("x == y")}}, "plain equality"},
        {raw_not(C("a == b")), {{C("a != b")}}, "not equal"},
        {raw_not(C("a != b")), {{C("a == b")}}, "not unequal"},
        {raw_not(C("a <= b")), {{C("b < a")}}, "not less-equal"},
        {raw_not(C("a < b")), {{C("b <= a")}}, "not less"},
        {raw_not(raw_not(C("a < b"))), {{C("a < b")}}, "double negation"},
    };
    for (const auto& c : cases) expect_cnf(conjunctive_normal_form(c.c), c.expected, c.what);
}

TEST(ConjunctiveNormalFormTest, Connectives) {
    const Condition x = C("x < 1"), y = C("y < 2");
    const Condition both = symbolic::And(x, y);
    const auto b = operands(both);
    // And yields one clause per operand; the Or below yields a single clause holding both.
    expect_cnf(conjunctive_normal_form(both), {{b[0]}, {b[1]}}, "and");

    const Condition either = symbolic::Or(x, y);
    const auto e = operands(either);
    expect_cnf(conjunctive_normal_form(either), {{e[0], e[1]}}, "or");

    // symbolic::Or(symbolic::And(a, b), symbolic::And(c, d)): four clauses in the argument orders of the connectives.
    const Condition dis = symbolic::Or(symbolic::And(C("a < 1"), C("b < 1")), symbolic::And(C("c < 1"), C("d < 1")));
    // The outer Or may have reordered its two Ands, so l and r are taken from the built node. The
    // literal from l varies slowest in the clauses expected below.
    const auto parts = operands(dis);
    const auto l = operands(parts[0]);
    const auto r = operands(parts[1]);
    expect_cnf(conjunctive_normal_form(dis), {{l[0], r[0]}, {l[0], r[1]}, {l[1], r[0]}, {l[1], r[1]}},
               "or of ands");

    // Negated binary connectives follow De Morgan.
    const Condition not_both = symbolic::Or(symbolic::Not(b[0]), symbolic::Not(b[1]));
    expect_cnf(conjunctive_normal_form(raw_not(both)), {operands(not_both)}, "not and");
    const auto neither = operands(symbolic::And(symbolic::Not(e[0]), symbolic::Not(e[1])));
    expect_cnf(conjunctive_normal_form(raw_not(either)), {{neither[0]}, {neither[1]}}, "not or");

    // Without a negation around it, an And of three conditions is accepted and gives three
    // clauses.
    const Condition three = symbolic::And(symbolic::And(x, y), C("z < 3"));
    EXPECT_EQ(conjunctive_normal_form(three).size(), 3u);
}

// A negated connective is converted only when it has two operands. And(And(x, y), z) becomes one
// node of three, so its negation is refused, as is a negated xor. In the last row the refusal
// arises inside an Or and must still reach the caller.
TEST(ConjunctiveNormalFormTest, Refusals) {
    const Condition x = C("x < 1"), y = C("y < 2"), z = C("z < 3");
    const struct {
        Condition c;
        const char* message;
    } cases[] = {
        {raw_not(symbolic::And(symbolic::And(x, y), z)), "Non-binary And encountered"},
        {raw_not(symbolic::Or(symbolic::Or(x, y), z)), "Non-binary Or encountered"},
        {raw_not(symcore::logical_xor({x, y})), "Unknown Not encountered"},
        {symbolic::Or(x, raw_not(symbolic::And(symbolic::And(x, y), z))), "Non-binary And encountered"},
    };
    for (const auto& c : cases) {
        try {
            conjunctive_normal_form(c.c);
            ADD_FAILURE() << c.message << " not raised";
        } catch (const CNFException& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

// Each clause of the first list is joined with each of the second, so 2 by 1 gives the two clauses
// {a, c} and {b, c}. A conjunction of no clauses is true, and true or c is true, so an empty list
// on either side gives an empty result.
TEST(ConjunctiveNormalFormTest, DistributeOr) {
    const Condition a = C("a < 1"), b = C("b < 1"), c = C("c < 1");
    expect_cnf(distribute_or({{a}, {b}}, {{c}}), {{a, c}, {b, c}}, "two by one");
    EXPECT_TRUE(distribute_or({}, {{c}}).empty());
    EXPECT_TRUE(distribute_or({{a}}, {}).empty());
}

} // namespace
} // namespace symbolic
} // namespace velk
