/*
 * Checks the nodes built for named functions, maxima and minima, ceiling, truncation and absolute
 * value. The tables hold expressions as text, which is parsed, passed to the library call and
 * compared by structure, so a result of equal value but another number kind counts as a mismatch.
 * Numeric arguments are expected to fold to a number, while symbolic ones must stay as a node of
 * the matching kind. Further tests cover identity, ordering and flattening, which decide when two
 * separately built nodes count as one.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "symbolic/core/expect_core_eq.h"
#include "symbolic/core/symcore.h"

using namespace symcore;

namespace {

RCP<const Basic> P(const std::string& text) { return parse(text); }

vec_basic parse_all(const std::vector<std::string>& texts) {
    vec_basic out;
    for (const auto& t : texts) out.push_back(P(t));
    return out;
}

// A function symbol that adds meaning but no identity.
class Tagged : public FunctionSymbol {
public:
    // The name is fixed here, so an instance has the same name and arguments as
    // function_symbol("zext_i64", {arg}) and differs from it only in C++ type.
    explicit Tagged(RCP<const Basic> arg) : FunctionSymbol("zext_i64", {std::move(arg)}) {}
};

TEST(FunctionSymbolTest, IdentityIsNameAndArguments) {
    auto x = symbol("x"), y = symbol("y");
    auto fx = function_symbol("f", {x});
    EXPECT_TRUE(eq(*fx, *function_symbol("f", {x})));
    EXPECT_FALSE(eq(*fx, *function_symbol("g", {x})));
    EXPECT_FALSE(eq(*fx, *function_symbol("f", {y})));
    // A longer argument list makes a different function even when the leading arguments agree.
    EXPECT_FALSE(eq(*fx, *function_symbol("f", {x, y})));
    // Ordered by name first, then by arguments.
    EXPECT_LT(function_symbol("f", {y})->compare(*function_symbol("g", {x})), 0);
    EXPECT_LT(fx->compare(*function_symbol("f", {y})), 0);
    // An empty argument list is valid, and two such nodes built apart still compare as 0.
    EXPECT_EQ(function_symbol("sizeof", {})->compare(*function_symbol("sizeof", {})), 0);

    // make_rcp builds the subclass directly; function_symbol would give a plain node and leave
    // nothing to compare.
    auto tagged = make_rcp<const Tagged>(x);
    auto plain = function_symbol("zext_i64", {x});
    EXPECT_TRUE(eq(*tagged, *plain));
    // Equality is asked from both sides, so a check that looks at the C++ type of only one operand
    // would show up here.
    EXPECT_TRUE(eq(*plain, *tagged));
    // Equal nodes need the same hash and a compare of 0, otherwise a hashed or ordered container
    // could hold both as separate entries.
    EXPECT_EQ(tagged->hash(), plain->hash());
    EXPECT_EQ(tagged->compare(*plain), 0);
    EXPECT_TRUE(is_a<FunctionSymbol>(*tagged));

    // Rebuilding loses the subclass but nothing else.
    auto rebuilt = tagged->create({y});
    // create passes on only the name and the new arguments, so code that relies on the subclass
    // has to restore it after a rebuild.
    EXPECT_EQ(dynamic_cast<const Tagged*>(rebuilt.get()), nullptr);
    EXPECT_CORE_EQ(rebuilt, function_symbol("zext_i64", {y}));
}

// One row of the folding table. An empty kept list means the result is the bare expression in
// expected; otherwise expected is ignored and the result must be a Max or Min node.
struct ExtremumCase {
    bool is_max;
    std::vector<std::string> args;
    std::string expected;              // a bare result, or
    std::vector<std::string> kept;     // the arguments of the Max/Min node, in any order
};

TEST(MaxMinTest, Folding) {
    // Numbers collapse to the one extreme value, so max(x, 1, 3) keeps 3 and x. The infinity that
    // can't win is dropped beside other arguments but returned when alone, while the winning one
    // replaces everything. Values of mixed kinds compare by size and the winner keeps its kind:
    // 1/2 beats 0.4 and stays a rational. On the tie of 2.0 and 2 the integer must survive,
    // although the double comes first.
    const std::vector<ExtremumCase> cases = {
        {true, {"x"}, "x", {}},
        {true, {"x", "x"}, "x", {}},
        {true, {"1", "3", "2"}, "3", {}},
        {true, {"x", "1", "3"}, "", {"3", "x"}},
        {true, {"x", "oo", "1"}, "oo", {}},
        {true, {"x", "-oo"}, "x", {}},
        {true, {"-oo"}, "-oo", {}},
        {true, {"-oo", "2"}, "2", {}},
        {true, {"1/2", "0.4"}, "1/2", {}},
        {true, {"2.0", "2"}, "2", {}},
        {true, {"y", "x", "y", "0"}, "", {"0", "x", "y"}},
        {false, {"x", "oo"}, "x", {}},
        {false, {"x", "-oo"}, "-oo", {}},
        {false, {"oo", "oo"}, "oo", {}},
        {false, {"3", "x", "1"}, "", {"1", "x"}},
        {false, {"-1/2", "-0.6", "n"}, "", {"-0.6", "n"}},
    };
    for (const auto& c : cases) {
        std::string trace = c.is_max ? "max" : "min";
        for (const auto& a : c.args) trace += " " + a;
        SCOPED_TRACE(trace);
        auto got = c.is_max ? max(parse_all(c.args)) : min(parse_all(c.args));
        if (c.kept.empty()) {
            EXPECT_CORE_EQ(got, P(c.expected));
            continue;
        }
        // A failed ASSERT leaves the whole test, so later rows are then not run.
        ASSERT_TRUE(c.is_max ? is_a<Max>(*got) : is_a<Min>(*got)) << str(*got);
        vec_basic args = got->get_args();
        // Equal sizes plus finding each wanted argument prove the sets match, provided a row lists
        // no argument twice in kept.
        ASSERT_EQ(args.size(), c.kept.size()) << str(*got);
        for (const auto& k : c.kept) {
            auto want = P(k);
            bool found = false;
            for (const auto& a : args) found |= eq(*a, *want);
            EXPECT_TRUE(found) << k << " missing from " << str(*got);
        }
    }
}

TEST(MaxMinTest, FlattensSortsAndRejects) {
    auto x = symbol("x"), y = symbol("y"), z = symbol("z");
    // Nested maxima are flattened and the extreme number of all levels wins.
    auto nested = max({x, max({y, integer(2)}), integer(5), max({z, x})});
    ASSERT_TRUE(is_a<Max>(*nested));
    // The four are 5, x, y and z: 2 loses to 5, and the second x merges with the first.
    EXPECT_EQ(nested->get_args().size(), 4u);
    EXPECT_CORE_EQ(nested, max({integer(5), x, y, z}));
    // A maximum inside a minimum stays.
    auto mixed = min({max({x, y}), z});
    ASSERT_TRUE(is_a<Min>(*mixed));
    EXPECT_EQ(mixed->get_args().size(), 2u);

    // The argument order is canonical whatever the input order.
    auto a = max({z, x, y}), b = max({y, z, x});
    EXPECT_CORE_EQ(a, b);
    vec_basic args = a->get_args();
    // The strict comparison also shows that no two neighbouring arguments are equal.
    for (std::size_t i = 1; i < args.size(); ++i) EXPECT_LT(args[i - 1]->compare(*args[i]), 0);

    // NaN among the numbers poisons the result.
    EXPECT_TRUE(is_a<NaN>(*max({x, not_a_number(), integer(1)})));
    EXPECT_TRUE(is_a<NaN>(*min({infinity(), not_a_number()})));

    // With no arguments there is no value to return, so both throw rather than answer with an
    // infinity.
    EXPECT_THROW(max({}), SymbolicException);
    EXPECT_THROW(min({}), SymbolicException);
}

TEST(OneArgFunctionTest, FoldsNumbers) {
    struct Case {
        // The exact pointer type also selects the expression overload where a name such as abs has
        // several.
        RCP<const Basic> (*f)(const RCP<const Basic>&);
        std::string arg, expected;
    };
    // Ceiling rounds up and truncate rounds toward zero, so 7/2 gives 4 and 3 while -7/2 gives -3
    // for both. Both turn a double into an integer, as 2.5 to 3, whereas abs keeps the kind, as
    // -2.5 to 2.5. The 1e20 row needs an integer beyond 64 bits.
    const std::vector<Case> cases = {
        {ceiling, "7/2", "4"},     {ceiling, "-7/2", "-3"},   {ceiling, "3", "3"},
        {ceiling, "2.5", "3"},     {ceiling, "-2.5", "-2"},   {ceiling, "oo", "oo"},
        {ceiling, "-oo", "-oo"},   {truncate, "7/2", "3"},    {truncate, "-7/2", "-3"},
        {truncate, "-2.5", "-2"},  {truncate, "-oo", "-oo"},  {abs, "-3", "3"},
        {abs, "3", "3"},           {abs, "-7/2", "7/2"},      {abs, "-2.5", "2.5"},
        {abs, "-oo", "oo"},        {abs, "zoo", "oo"},
        {ceiling, "1e20", "100000000000000000000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arg);
        EXPECT_CORE_EQ(c.f(P(c.arg)), P(c.expected));
    }
    EXPECT_TRUE(is_a<NaN>(*ceiling(not_a_number())));
    EXPECT_TRUE(is_a<NaN>(*abs(not_a_number())));
}

TEST(OneArgFunctionTest, SymbolicArgumentsStayNodes) {
    auto x = symbol("x"), y = symbol("y");
    auto cx = ceiling(x);
    ASSERT_TRUE(is_a<Ceiling>(*cx));
    EXPECT_CORE_EQ(down_cast<Ceiling>(*cx).get_arg(), x);
    EXPECT_TRUE(is_a<Abs>(*abs(neg(x))));
    EXPECT_TRUE(is_a<Truncate>(*truncate(div(x, integer(2)))));
    EXPECT_CORE_EQ(cx, ceiling(x));
    EXPECT_FALSE(eq(*cx, *ceiling(y)));
    EXPECT_FALSE(eq(*cx, *truncate(x)));
    EXPECT_FALSE(eq(*cx, *abs(x)));
    // Nodes of different kinds over the same argument must not compare as 0, or an ordered set
    // would merge them.
    EXPECT_NE(cx->compare(*truncate(x)), 0);
}

} // namespace
