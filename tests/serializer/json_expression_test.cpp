/*
 * Checks that symbolic expressions survive being written as text and read back. A table of named
 * cases feeds one loop that prints each expression, parses the text, and compares both the
 * expression and a second printing. Further tests cover older spellings that are still accepted,
 * the recovery of special function classes and of the structure named in a size, and the
 * exceptions for values that have no usable text.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "serializer/json_serializer.h"
#include "symbolic/special_functions.h"
#include "types/structure.h"

namespace velk::serializer {
namespace {

namespace sy = symbolic;
using symbolic::Expression;

Expression S(const char* name) { return sy::symbol(name); }
Expression I(long long v) { return sy::integer(v); }
Expression Q(long long p, long long q) { return symcore::rational(p, q); }

struct Case {
    const char* name;
    Expression expression;
    // The exact text where it matters; empty: only the round trip is checked.
    std::string text;
};

// Gives the maximum over count distinct symbols, a0 to a999 for the case below. As max is printed
// in nested two-argument calls, that text nests close to a thousand levels deep.
Expression max_of_many(int count) {
    symcore::vec_basic args;
    for (int n = 0; n < count; ++n) args.push_back(S(("a" + std::to_string(n)).c_str()));
    return symcore::max(args);
}

std::vector<Case> cases() {
    // Static, so the structure outlives the returned cases that name it.
    static const types::Structure point("Point");
    const Expression i = S("i"), j = S("j"), k = S("k"), N = S("N");
    // The fixed texts record a normal form and not the order of construction: i + N - 1 prints as
    // -1 + N + i, i > N as (N < i), and a four-way max as nested pairs.
    return {
        {"sum", sy::add(sy::add(i, N), I(-1)), "-1 + N + i"},
        {"product", sy::mul(sy::mul(I(2), i), j), ""},
        {"quotient", symcore::div(i, sy::add(j, k)), ""},
        {"power", sy::pow(sy::add(i, I(1)), I(3)), ""},
        {"negative power", sy::pow(i, I(-2)), ""},
        {"rational", Q(1, 2), "1/2"},
        {"negative rational", Q(-3, 4), "-3/4"},
        {"rational coefficient", sy::mul(Q(1, 2), N), "(1/2)*N"},
        {"rational in a sum", sy::add(Q(-3, 4), N), ""},
        {"rational exponent", sy::pow(N, Q(1, 2)), ""},
        {"double", symcore::real_double(1.5), ""},
        {"big integer", sy::pow(I(2), I(80)), ""},
        {"infinity", symcore::negative_infinity(), ""},
        {"max of two", sy::max(i, j), "max(i, j)"},
        {"max of four", symcore::max({i, j, k, N}), "max(N, max(i, max(j, k)))"},
        {"max of many", max_of_many(1000), ""},
        {"min inside max", sy::max(sy::min(i, N), sy::add(j, I(1))), ""},
        {"max inside a sum", sy::add(sy::max(i, j), I(2)), "2 + max(i, j)"},
        {"less than", sy::Lt(i, N), "(i < N)"},
        {"less or equal", sy::Le(i, N), "(i <= N)"},
        {"greater than", sy::Gt(i, N), "(N < i)"},
        {"equality", sy::Eq(i, sy::add(N, I(1))), "(i == 1 + N)"},
        {"inequality", sy::Ne(i, N), "(i != N)"},
        {"and", sy::And(sy::Lt(i, N), sy::Le(I(0), i)), ""},
        {"or", sy::Or(sy::Lt(i, N), sy::Eq(j, I(0))), ""},
        {"not", symcore::logical_not(symcore::logical_xor({sy::Lt(i, N), sy::Lt(j, N)})), ""},
        {"xor", symcore::logical_xor({sy::Lt(i, N), sy::Lt(j, N)}), ""},
        {"true", sy::__true__(), "True"},
        {"false", sy::__false__(), "False"},
        {"boolean factor", sy::mul(I(2), sy::And(sy::Lt(i, N), sy::Lt(j, N))), ""},
        {"idiv", sy::div(i, I(4)), "idiv(i, 4)"},
        {"iabs", sy::abs(sy::sub(i, j)), ""},
        {"zext", sy::zext_i64(sy::add(i, I(1))), "zext_i64(1 + i)"},
        {"trunc", sy::trunc_i32(sy::trunc_i32(i)), "trunc_i32(trunc_i32(i))"},
        {"dynamic size", sy::dynamic_sizeof(sy::symbol("A")), "dynamic_sizeof(A)"},
        {"usable size", sy::malloc_usable_size(sy::symbol("A")), "malloc_usable_size(A)"},
        // The C names other readers of documents expect.
        {"abs", symcore::abs(i), "fabs(i)"},
        {"ceiling", symcore::ceiling(symcore::div(i, j)), "ceil(i/j)"},
        {"truncate", symcore::truncate(i), "trunc(i)"},
        {"other function", symcore::function_symbol("f", {i, I(2)}), "f(i, 2)"},
        {"structure size", sy::mul(N, sy::size_of_type(point)), "N*sizeof(Point)"},
        {"size inside a marker", sy::zext_i64(sy::size_of_type(point)), "zext_i64(sizeof(Point))"},
    };
}

TEST(JSONExpressionTest, EveryPrintedExpressionReadsBackEqual) {
    for (const Case& c : cases()) {
        std::string text = JSONSerializer::expression(c.expression);
        if (!c.text.empty()) EXPECT_EQ(text, c.text) << c.name;
        Expression back = JSONSerializer::parse_expression(text);
        // Two different expressions could print alike, so the expression itself is compared as
        // well as the text.
        EXPECT_TRUE(sy::eq(back, c.expression)) << c.name << ": " << text << " reads as " << symcore::str(*back);
        // Printing the parsed expression must reproduce the text, so repeated saving and loading
        // does not drift.
        EXPECT_EQ(JSONSerializer::expression(back), text) << c.name;
    }
}

TEST(JSONExpressionTest, OlderSpellingsOfAbsCeilingAndTruncationStillRead) {
    const Expression i = sy::symbol("i"), j = sy::symbol("j");
    // The writer prints fabs, ceil and trunc for these functions, so the names read here differ
    // from those written.
    EXPECT_TRUE(sy::eq(JSONSerializer::parse_expression("abs(i)"), symcore::abs(i)));
    EXPECT_TRUE(sy::eq(JSONSerializer::parse_expression("ceiling(i/j)"),
                       symcore::ceiling(symcore::div(i, j))));
    EXPECT_TRUE(sy::eq(JSONSerializer::parse_expression("truncate(i)"), symcore::truncate(i)));
}

TEST(JSONExpressionTest, ReadingRestoresClassesAndTheStructureOfASize) {
    Expression back = JSONSerializer::parse_expression("zext_i64(sizeof(Point)) + trunc_i32(n)");
    bool zext = false, trunc = false;
    // A sum may reorder its terms, so they are tested by class instead of by position.
    for (const auto& term : back->get_args()) {
        if (const auto* z = dynamic_cast<const sy::ZExtI64Function*>(term.get())) {
            zext = true;
            // The size is the marker's argument; the assertion below stops the test before a null
            // cast result is dereferenced.
            const auto* size = dynamic_cast<const sy::SizeOfTypeFunction*>(z->get_vec()[0].get());
            ASSERT_NE(size, nullptr);
            EXPECT_EQ(static_cast<const types::Structure&>(size->get_type()).name(), "Point");
        }
        trunc = trunc || dynamic_cast<const sy::TruncI32Function*>(term.get()) != nullptr;
    }
    EXPECT_TRUE(zext && trunc) << symcore::str(*back);
    EXPECT_NE(dynamic_cast<const sy::DynamicSizeOfFunction*>(
                  JSONSerializer::parse_expression("dynamic_sizeof(A)").get()),
              nullptr);

    // The older text without the structure still reads, as a size of unknown type.
    Expression old = JSONSerializer::parse_expression("4*sizeof()");
    // Without a name there is no type to attach, so the result is an ordinary function symbol
    // called sizeof with no arguments.
    EXPECT_TRUE(sy::eq(old, sy::mul(I(4), symcore::function_symbol("sizeof", {}))));
}

TEST(JSONExpressionTest, ValuesWithoutAReadableTextAreRefused) {
    // A null expression counts as a bad argument, while not-a-number is a real value that has no
    // text to read back.
    EXPECT_THROW(JSONSerializer::expression(Expression()), std::invalid_argument);
    EXPECT_THROW(JSONSerializer::expression(symcore::not_a_number()), std::runtime_error);
    // The text parses as a sum, which is not a truth value, so it is refused as a condition.
    EXPECT_THROW(JSONSerializer::json_to_condition(json("i + 1")), std::runtime_error);
    // Expressions are stored as JSON strings; a number raises the JSON library's own type error.
    EXPECT_THROW(JSONSerializer::json_to_expression(json(3)), json::type_error);
}

} // namespace
} // namespace velk::serializer
