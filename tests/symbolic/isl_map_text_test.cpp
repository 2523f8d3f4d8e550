#include "symbolic/isl_map_text.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "symbolic/expression_matchers.h"
#include "symbolic/isl_text_matchers.h"
#include "symbolic/scope_fixture.h"
#include "symbolic/special_functions.h"

namespace velk {
namespace symbolic {
namespace {

using testing::Scope;
using testing::subset;

Expression P(const std::string& text) { return parse(text); }

TEST(IslMapTextTest, ConstraintText) {
    const struct {
        Expression constraint;
        const char* text;
    } cases[] = {
        {symbolic::Le(P("i"), P("10")), "i <= 10"},
        {symbolic::Lt(P("i"), P("N")), "i < N"},
        {symbolic::Ge(P("i"), P("0")), "0 <= i"},
        {symbolic::Le(P("i"), P("-1 + N")), "i <= -1 + N"},
        {symbolic::Le(P("i"), P("max(N, 4)")), "i <= max(4, N)"},
        {symbolic::Le(P("i"), P("oo")), ""},
        {symbolic::Le(P("-oo"), P("i")), ""},
        {symcore::boolean_true(), ""},
        {symbolic::And(symbolic::Le(P("i"), P("3")), symbolic::Le(P("j"), P("3"))), ""},
        // isl reads "/" as an exact quotient and has no casts: no text rather than a wrong one.
        {symbolic::Le(P("i"), P("idiv(N, 2)")), ""},
        {symbolic::Le(P("i"), P("N/2")), ""},
        {symbolic::Le(P("i"), P("zext_i64(N)")), ""},
        {symbolic::Le(P("i"), P("N**2")), ""},
        {symbolic::Le(P("i"), symbol("min")), ""},
    };
    for (const auto& c : cases) EXPECT_EQ(constraint_to_isl_str(c.constraint), c.text) << c.text;
}

TEST(IslMapTextTest, Constraints) {
    Scope scope;
    scope.var("i", "max(0, M)", "min(N, 100)")
        .constant("N", "1", "oo")
        .constant("M", "-oo", "oo")
        .var("u", "-oo", "oo")
        .var("a", "b", "oo")
        .var("b", "-oo", "a");
    SymbolSet seen;
    const ExpressionSet constraints = generate_constraints({symbol("i"), symbol("u")}, scope, seen);
    const ExpressionSet expected = {symbolic::Le(P("i"), P("N")), symbolic::Le(P("i"), P("100")), symbolic::Ge(P("i"), P("0")),
                                    symbolic::Ge(P("i"), P("M")), symbolic::Ge(P("N"), P("1"))};
    EXPECT_EQ(constraints.size(), expected.size());
    for (const auto& c : expected) EXPECT_TRUE(constraints.count(c)) << testing::text(c);
    EXPECT_EQ(seen.size(), 4u);  // i, u, N, M
    EXPECT_TRUE(generate_constraints({symbol("i")}, scope, seen).empty());

    // Bounded by each other: each relation once, and the walk ends.
    SymbolSet fresh;
    EXPECT_EQ(generate_constraints({symbol("a")}, scope, fresh).size(), 1u);

    // A number beside a bound whose own bounds keep it on the number's side says nothing more
    // (a type's limit beside a loop's bound); one they do not keep there stays.
    Scope limits;
    limits.var("k", "max(-5, M)", "min(9223372036854775807, N - 1)")
        .var("l", "max(-5, M - 9)", "min(10, N)")
        .constant("N", "1", "9223372036854775807")
        .constant("M", "0", "oo");
    SymbolSet once;
    const ExpressionSet limited = generate_constraints({symbol("k"), symbol("l")}, limits, once);
    const ExpressionSet needed = {
        symbolic::Le(P("k"), P("N - 1")), symbolic::Ge(P("k"), P("M")),
        symbolic::Le(P("l"), P("N")),     symbolic::Le(P("l"), P("10")),
        symbolic::Ge(P("l"), P("M - 9")), symbolic::Ge(P("l"), P("-5")),
        symbolic::Ge(P("N"), P("1")),     symbolic::Le(P("N"), P("9223372036854775807")),
        symbolic::Ge(P("M"), P("0"))};
    EXPECT_EQ(limited.size(), needed.size());
    for (const auto& c : needed) EXPECT_TRUE(limited.count(c)) << testing::text(c);
}

TEST(IslMapTextTest, MapText) {
    Scope scope;
    scope.var("i", "0", "-1 + N").update("i", "i + 2", "0").constant("N", "1", "oo");
    scope.var("j", "0", "M - 1").constant("M", "1", "oo").constant("K", "0", "7");
    EXPECT_ISL_EQ(expression_to_map_str(subset({"i"}), scope),
                  "[N] -> { [i] -> [i] : i <= N - 1 and 1 <= N and 0 <= i and exists e : i = 2e }");
    EXPECT_ISL_EQ(expression_to_map_str(subset({"2*j + K", "j + 1"}), scope),
                  "[K, M] -> { [j] -> [2j + K, j + 1] : 0 <= j < M and 1 <= M and 0 <= K <= 7 }");
    EXPECT_EQ(expression_to_map_str(subset({"N*j + K"}), scope).substr(0, 13), "[K, M, N] -> ");
    EXPECT_EQ(expression_to_map_str(subset({}), scope), "{ [] -> []  }");
    EXPECT_EQ(expression_to_map_str(subset({"5"}), scope), "{ [] -> [5]  }");
    EXPECT_THROW(expression_to_map_str(subset({"x"}), scope), std::out_of_range);
}

TEST(IslMapTextTest, StrideOnlyFromTheStartOfAnUpwardLoop) {
    const struct {
        const char* update;
        const char* lower;
        const char* tight_lower;
        bool stride;
    } cases[] = {
        {"i + 2", "0", "0", true},
        {"i + 3", "-2147483648", "1", true},
        // The legacy lower bound may be a type minimum, not where the loop starts.
        {"i + 2", "0", "", false},
        {"i + 2", "0", "M", false},
        {"i - 2", "10", "10", false},
        {"i + 1", "0", "0", false},
        {"i + M", "0", "0", false},
        {"2*i", "0", "0", false},
    };
    for (const auto& c : cases) {
        Scope scope;
        scope.var("i", c.lower, "100").update("i", c.update, c.tight_lower).constant("M", "1", "oo");
        const std::string text = expression_to_map_str(subset({"i"}), scope);
        EXPECT_EQ(text.find("exists __tovan_iterator_i : i = ") != std::string::npos, c.stride) << text;
    }
    Scope scope;
    scope.var("i", "-2147483648", "100").update("i", "i + 3", "1");
    EXPECT_ISL_EQ(expression_to_map_str(subset({"i"}), scope),
                  "{ [i] -> [i] : -2147483648 <= i <= 100 and (i - 1) mod 3 = 0 }");
}

TEST(IslMapTextTest, IntersectionTexts) {
    Scope scope;
    scope.var("i", "0", "oo").var("k", "0", "9").constant("N", "1", "oo");
    const auto [first, second, relation] =
        expressions_to_intersection_map_str(subset({"i"}), subset({"i + 1"}), symbol("i"), scope, scope);
    EXPECT_ISL_EQ(first, "{ [i_1] -> [i_1] : 0 <= i_1 }");
    EXPECT_ISL_EQ(second, "{ [i_2] -> [1 + i_2] : 0 <= i_2 }");
    EXPECT_EQ(relation, "{ [i_2] -> [i_1] : i_1 != i_2 }");

    const auto [a, b, r] =
        expressions_to_intersection_map_str(subset({"k + N"}), subset({"k"}), symbol("i"), scope, scope);
    EXPECT_ISL_EQ(a, "[N] -> { [k_1] -> [k_1 + N] : 0 <= k_1 <= 9 and 1 <= N }");
    EXPECT_ISL_EQ(b, "[N] -> { [k_2] -> [k_2] : 0 <= k_2 <= 9 and 1 <= N }");
    EXPECT_EQ(r, "{ [k_2] -> [k_1] }");

    // The loop's variable, read only by the bounds of j (a tile), is a dimension of each side:
    // as one shared parameter the relation could not set the two iterations apart.
    Scope tiles;
    tiles.var("t", "0", "oo").var("j", "t", "t + 31");
    const auto [c, d, tile_relation] =
        expressions_to_intersection_map_str(subset({"j"}), subset({"j"}), symbol("t"), tiles, tiles);
    EXPECT_ISL_EQ(c, "{ [j_1, t_1] -> [j_1] : t_1 <= j_1 <= 31 + t_1 and 0 <= t_1 }");
    EXPECT_EQ(tile_relation, "{ [j_2, t_2] -> [j_1, t_1] : t_1 != t_2 }");

    // A symbol constant on one side only is a dimension; a missing entry throws.
    Scope other = scope;
    other.var("N", "1", "oo");
    EXPECT_ISL_EQ(std::get<0>(expressions_to_intersection_map_str(subset({"N"}), subset({"N"}), symbol("i"),
                                                                   scope, other)),
                  "{ [N_1] -> [N_1] : 1 <= N_1 }");
    EXPECT_THROW(expressions_to_intersection_map_str(subset({"x"}), subset({"i"}), symbol("i"), scope, scope),
                 std::out_of_range);
}

TEST(IslMapTextTest, DimensionsAreRenamedTogether) {
    // i becomes i_1 and i_1 becomes i_1_1 in one substitution; renaming one after the other
    // would turn both into i_1_1 and i - i_1 into 0.
    Scope scope;
    scope.var("i", "0", "9").var("i_1", "0", "9");
    const auto [first, second, relation] =
        expressions_to_intersection_map_str(subset({"i - i_1"}), subset({"i"}), symbol("i"), scope, scope);
    EXPECT_ISL_EQ(first, "{ [i_1, i_1_1] -> [i_1 - i_1_1] : 0 <= i_1 <= 9 and 0 <= i_1_1 <= 9 }");
    EXPECT_EQ(relation, "{ [i_2, i_1_2] -> [i_1, i_1_1] : i_1 != i_2 }");
}

TEST(IslMapTextTest, UnsafeNamesGiveNoText) {
    for (const char* name : {"min", "max", "floor", "ceil", "floord", "ceild", "mod", "exists", "and", "or",
                             "not", "implies", "rat", "infty", "true", "false", "NaN", "a.b", "a b", "x'",
                             "__tovan_iterator_i", "2x", "a-b", "a\nb"}) {
        Scope scope;
        scope.var(name, "0", "9").var("i", "0", "9");
        const Subset s{symbol(name)};
        EXPECT_EQ(expression_to_map_str(s, scope), "") << name;
        EXPECT_EQ(std::get<0>(expressions_to_intersection_map_str(s, s, symbol("i"), scope, scope)), "") << name;
        // As a symbol of a bound only.
        scope.at("i").upper_bound_deprecated(symbol(name));
        EXPECT_EQ(expression_to_map_str(subset({"i"}), scope), "") << name;
    }
    // A parameter named like a renamed dimension.
    Scope scope;
    scope.var("i", "0", "9").constant("i_1", "0", "9");
    EXPECT_NE(expression_to_map_str(subset({"i + i_1"}), scope), "");
    const auto texts =
        expressions_to_intersection_map_str(subset({"i + i_1"}), subset({"i"}), symbol("i"), scope, scope);
    EXPECT_EQ(texts, std::make_tuple(std::string(), std::string(), std::string()));
    // The null pointer prints as a C cast.
    EXPECT_EQ(expression_to_map_str(Subset{__nullptr__()}, scope), "");
}

TEST(IslMapTextTest, ExpressionsIslWouldMisreadGiveNoText) {
    Scope scope;
    scope.var("i", "0", "9").var("p", "0", "oo");
    for (const char* e : {"idiv(i, 2)", "i/2", "zext_i64(i)", "trunc_i32(i)", "i**2", "i**(1/2)", "1.5*i",
                          "sizeof()", "f(i)"}) {
        EXPECT_EQ(expression_to_map_str(subset({e}), scope), "") << e;
    }
    EXPECT_EQ(expression_to_map_str(Subset{malloc_usable_size(symbol("p"))}, scope), "");
    // iabs prints as a conditional, which isl reads as C does.
    EXPECT_ISL_EQ(expression_to_map_str(subset({"iabs(i - 4)"}), scope),
                  "{ [i] -> [o] : 0 <= i <= 9 and ((i >= 4 and o = i - 4) or (i < 4 and o = 4 - i)) }");
}

} // namespace
} // namespace symbolic
} // namespace velk
