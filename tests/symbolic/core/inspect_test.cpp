/*
 * Checks the queries that walk an expression tree and gather or look for parts of it: free
 * symbols, function symbols, products and infinities, plus the general collect they can be
 * measured against. Expressions are built through the library's own makers, and the resulting sets
 * are compared by content, not by order. The walk has to reach arguments, exponents, coefficients
 * and relation sides, include the root itself, and treat equal subexpressions as one.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "symbolic/core/expect_core_eq.h"
#include "symbolic/core/symcore.h"

using namespace symcore;

namespace {

using B = RCP<const Basic>;

// A function symbol subclass: found by the collectors as a function symbol.
class Marker : public FunctionSymbol {
public:
    explicit Marker(B arg) : FunctionSymbol("trunc_i32", {std::move(arg)}) {}
};

// Equal size plus one hit for each wanted item means equal sets, so want must hold no duplicates.
// A failed ASSERT returns only from this helper, and the caller goes on with its next check.
void expect_set(const set_basic& got, const vec_basic& want, const std::string& what) {
    ASSERT_EQ(got.size(), want.size()) << what;
    for (const auto& w : want) EXPECT_EQ(got.count(w), 1u) << what << ": missing " << str(*w);
}

class InspectTest : public ::testing::Test {
protected:
    RCP<const Symbol> x = symbol("x"), y = symbol("y"), z = symbol("z"), n = symbol("n"), i = symbol("i"), N = symbol("N");
    B f(vec_basic args) { return function_symbol("f", std::move(args)); }
};

TEST_F(InspectTest, FreeSymbolsSearchEveryArgument) {
    struct Case {
        const char* what;
        B e;
        vec_basic want;
    };
    std::vector<Case> cases = {
        {"integer", integer(3), {}},
        {"root", x, {x}},
        {"function args, not names", add(f({x}), y), {x, y}},
        {"exponents and coefficients", mul(x, pow(z, n)), {x, z, n}},
        {"boolean factor", mul(N, logical_and({Lt(i, N), Lt(x, y)})), {N, i, x, y}},
        {"max and ceiling", add(max({x, y}), ceiling(div(z, integer(2)))), {x, y, z}},
    };
    for (const auto& c : cases) expect_set(free_symbols(c.e), c.want, c.what);
}

TEST_F(InspectTest, HasSymbolLooksInsideFunctionsAndRelations) {
    B nested = add(function_symbol("g", {f({mul(integer(2), x)})}), integer(1));
    // The symbol is built anew, so the search has to match by structure and not by pointer.
    EXPECT_TRUE(has_symbol(*nested, *symbol("x")));
    EXPECT_FALSE(has_symbol(*nested, *y));
    EXPECT_TRUE(has_symbol(*pow(y, n), *n));
    EXPECT_TRUE(has_symbol(*mul(y, Lt(i, N)), *N));
    EXPECT_TRUE(has_symbol(*x, *symbol("x")));
    EXPECT_FALSE(has_symbol(*integer(1), *x));
    // The name of a function is plain text and doesn't count as a symbol.
    EXPECT_FALSE(has_symbol(*f({}), *symbol("f")));
}

TEST_F(InspectTest, AtomCollectors) {
    B marker = make_rcp<const Marker>(x);
    // The product x*y occurs twice, directly and inside f, yet the product set below lists it
    // once.
    B e = add({mul(integer(2), x), mul(x, y), marker, f({mul(x, y)}), infinity()});
    expect_set(function_symbols(e), {marker, f({mul(x, y)})}, "function symbols, subclasses included");
    expect_set(products(e), {mul(integer(2), x), mul(x, y)}, "products");
    expect_set(products(mul(pow(x, integer(2)), y)), {mul(pow(x, integer(2)), y)}, "root product");
    expect_set(infinities(e), {infinity()}, "infinities");
    // Here the infinity is the numeric factor of a product, which the walk must visit like any
    // other argument.
    expect_set(infinities(mul(x, negative_infinity())), {negative_infinity()}, "infinite coefficient");
    expect_set(infinities(Lt(x, infinity())), {infinity()}, "relation side");
    expect_set(function_symbols(marker), {marker}, "root function symbol");
}

TEST_F(InspectTest, CollectVisitsEachDistinctSubexpressionOnce) {
    int calls = 0;
    // The two x + 1 arguments are separate objects, so only a comparison by structure can merge
    // them.
    B fxx = f({add(x, integer(1)), add(x, integer(1))});
    // Returning true puts the node into the result, and the counter records how often the callback
    // is asked.
    set_basic all = collect(fxx, [&](const Basic&) {
        ++calls;
        return true;
    });
    // f(x + 1, x + 1), x + 1, 1, x
    expect_set(all, {fxx, add(x, integer(1)), integer(1), x}, "collect");
    // A walk without merging would call it seven times: once for f and three times for each x + 1.
    EXPECT_EQ(calls, 4);
}

} // namespace
