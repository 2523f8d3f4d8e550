/*
 * Pins the results of the integer division helpers, marker functions, type sizes, GPU index
 * symbols, product collection and inversion. Table rows hold operands and expected results as
 * text; both go through the parser and are compared as expressions, so spelling and term order do
 * not matter. Where a fold or lookup has to throw, the test catches the exception and checks its
 * message, and ADD_FAILURE marks the path on which nothing was thrown.
 */
#include "symbolic/special_functions.h"

#include <gtest/gtest.h>

#include <typeinfo>

#include "symbolic/expression_matchers.h"
#include "types/array.h"
#include "types/pointer.h"
#include "types/scalar.h"
#include "types/structure.h"

namespace velk {
namespace symbolic {
namespace {

Expression P(const std::string& text) { return parse(text); }

// One table row, parsed when it is checked, so that the operands can also be printed as written
// when a row fails.
struct BinaryCase {
    const char* a;
    const char* b;
    const char* expected;
};

TEST(IntegerArithmeticTest, Div) {
    // A zero divisor leaves an idiv node, even for 0 by 0, while a zero numerator over a symbol
    // folds to 0. Quotients truncate toward zero: -7 by 2 is -3, not the floor -4.
    const BinaryCase cases[] = {
        {"x", "0", "idiv(x, 0)"}, {"0", "0", "idiv(0, 0)"}, {"x", "1", "x"},  {"0", "x", "0"},
        {"7", "2", "3"},          {"-7", "2", "-3"},        {"7", "-2", "-3"}, {"-7", "-2", "3"},
        {"x", "y", "idiv(x, y)"}, {"2*x", "2", "idiv(2*x, 2)"},
        // Only structural tests: x - x + 1 is already 1, but (x + 1) - x is not read as 1.
        {"n", "2*m", "idiv(n, 2*m)"},
    };
    for (const auto& c : cases) EXPECT_SYM_EQ(symbolic::div(P(c.a), P(c.b)), P(c.expected)) << c.a << " div " << c.b;

    // The quotient of the smallest 64-bit value by -1 does not fit 64 bits but must not trap.
    EXPECT_EQ(testing::text(symbolic::div(integer(INT64_MIN), integer(-1))), "9223372036854775808");
    try {
        // This numerator exceeds the 64-bit range, so the fold has to throw rather than return a
        // quotient of a wrapped value.
        symbolic::div(P("99999999999999999999"), integer(2));
        ADD_FAILURE() << "folded a quotient beyond 64 bits";
    } catch (const symcore::SymbolicException& e) {
        EXPECT_STREQ(e.what(), "as_int: Integer larger than int");
    }
}

TEST(IntegerArithmeticTest, ModAndDivideCeil) {
    // The remainder follows the truncating quotient and so takes the dividend's sign: -7 - 2*(-3)
    // = -1 and 7 - (-2)*(-3) = 1. A zero divisor gives back the dividend.
    const BinaryCase mods[] = {
        {"7", "3", "1"}, {"-7", "2", "-1"}, {"7", "-2", "1"}, {"7", "0", "7"}, {"x", "0", "x"},
        {"x", "4", "x - 4*idiv(x, 4)"},
    };
    for (const auto& c : mods) EXPECT_SYM_EQ(symbolic::mod(P(c.a), P(c.b)), P(c.expected)) << c.a << " mod " << c.b;

    // A symbolic numerator is rounded up by adding the divisor less one before idiv, so n by 4
    // becomes idiv(n + 3, 4). Negative values round toward zero: -3.5 gives -3.
    const BinaryCase ceils[] = {
        {"7", "2", "4"}, {"-7", "2", "-3"}, {"8", "2", "4"}, {"n", "4", "idiv(n + 3, 4)"},
        {"n", "m", "idiv(n + m - 1, m)"},
        // A numeric size over a symbolic count stays a ceiling of the exact quotient.
        {"8", "m", "ceiling(8/m)"},
    };
    for (const auto& c : ceils) {
        EXPECT_SYM_EQ(divide_ceil(P(c.a), P(c.b)), P(c.expected)) << c.a << " ceil-div " << c.b;
    }
}

TEST(SpecialFunctionsTest, MarkersAreNamedFunctionSymbols) {
    const Expression n = symbol("n");
    const Symbol p = symbol("p");
    EXPECT_SYM_EQ(symbolic::abs(integer(-3)), P("iabs(-3)"));
    EXPECT_SYM_EQ(zext_i64(integer(3)), P("zext_i64(3)"));
    EXPECT_SYM_EQ(trunc_i32(n), P("trunc_i32(n)"));
    EXPECT_SYM_EQ(dynamic_sizeof(p), P("dynamic_sizeof(p)"));
    EXPECT_SYM_EQ(malloc_usable_size(p), P("malloc_usable_size(p)"));
    const Expression z = zext_i64(n);
    const symcore::Basic& z_node = *z;
    // Checks the dynamic class of the node, which equality does not show, as the substitution
    // below demonstrates.
    EXPECT_EQ(typeid(z_node), typeid(ZExtI64Function));

    // Substitution rebuilds a plain function symbol that still equals the special node.
    const Expression substituted = subs(zext_i64(n), n, symbol("m"));
    const symcore::Basic& node = *substituted;
    EXPECT_EQ(typeid(node), typeid(symcore::FunctionSymbol));
    EXPECT_SYM_EQ(substituted, zext_i64(symbol("m")));

    // The search descends through sums, products and function arguments; in the second expression
    // the marker sits inside f inside max.
    EXPECT_TRUE(has_dynamic_sizeof(symbolic::add(symbolic::mul(dynamic_sizeof(p), n), one())));
    EXPECT_TRUE(has_dynamic_sizeof(P("max(n, f(dynamic_sizeof(q)))")));
    EXPECT_FALSE(has_dynamic_sizeof(P("malloc_usable_size(p) + n")));
}

TEST(SpecialFunctionsTest, SizeOfType) {
    // Sizes are in bytes. X86_FP80 counts its 10 value bytes, without the padding compilers add in
    // memory.
    const std::pair<types::PrimitiveType, long long> scalars[] = {
        {types::PrimitiveType::Void, 0},     {types::PrimitiveType::Bool, 1},
        {types::PrimitiveType::Int32, 4},    {types::PrimitiveType::UInt128, 16},
        {types::PrimitiveType::X86_FP80, 10}, {types::PrimitiveType::Half, 2},
    };
    for (const auto& [kind, bytes] : scalars) {
        EXPECT_SYM_EQ(size_of_type(types::Scalar(kind)), integer(bytes)) << static_cast<int>(kind);
    }
    try {
        size_of_type(types::Scalar(static_cast<types::PrimitiveType>(19)));
        ADD_FAILURE() << "sized an invalid primitive type";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "Invalid primitive type");
    }

    // Both types are named locals because the nodes refer to them, so they must outlive a and s.
    const types::Array array(types::Scalar(types::PrimitiveType::Float), symbol("N"));
    const types::Structure structure("S");
    const Expression a = size_of_type(array);
    const Expression s = size_of_type(structure);
    ASSERT_NE(dynamic_cast<const SizeOfTypeFunction*>(a.get()), nullptr);
    // The node refers to the type itself, not a copy, and all sizeof nodes are equal.
    EXPECT_EQ(&dynamic_cast<const SizeOfTypeFunction&>(*a).get_type(), &array);
    EXPECT_SYM_EQ(a, s);
    EXPECT_SYM_EQ(size_of_type(types::Pointer()), P("sizeof()"));
}

TEST(SpecialFunctionsTest, GpuIndexSymbols) {
    const Symbol made[] = {threadIdx_x(), threadIdx_y(), threadIdx_z(), blockIdx_x(), blockIdx_y(),
                           blockIdx_z(),  blockDim_x(),  blockDim_y(),  blockDim_z(), gridDim_x(),
                           gridDim_y(),   gridDim_z()};
    // Recognition goes by name: a fresh symbol made from the same text is accepted too.
    for (const auto& s : made) EXPECT_TRUE(is_nv(symbol(s->get_name()))) << s->get_name();
    EXPECT_EQ(threadIdx_x()->get_name(), "threadIdx.x");
    EXPECT_EQ(gridDim_z()->get_name(), "gridDim.z");
    // Near misses: no axis, an unknown axis, an unrelated name and a wrong letter case.
    for (const char* name : {"threadIdx", "threadIdx.w", "x", "blockidx.x"}) EXPECT_FALSE(is_nv(symbol(name))) << name;
}

TEST(SpecialFunctionsTest, Muls) {
    // A set makes the order of the products irrelevant. The lone e is no product, while c*d is
    // found inside the argument of f.
    std::set<std::string> found;
    for (const auto& m : muls(P("2*a*b + f(c*d) + e"))) found.insert(testing::text(m));
    EXPECT_EQ(found, (std::set<std::string>{"2*a*b", "c*d"}));
    EXPECT_EQ(muls(P("a*b")).size(), 1u);
    EXPECT_TRUE(muls(P("a + b")).empty());
}

TEST(SpecialFunctionsTest, Inverse) {
    const Symbol i = symbol("i");
    // The inverse is written in i again, now standing for the result: for 2*i + 3 the value 7
    // leads back to idiv(7 - 3, 2) = 2.
    const struct {
        const char* e;
        const char* expected;  // nullptr: not invertible
    } cases[] = {
        {"2*i + 3", "idiv(i - 3, 2)"},
        {"n*i", "idiv(i, n)"},
        {"i + 3", "i - 3"},
        {"i*i", nullptr},
        {"3", nullptr},
        {"j + 1", nullptr},
        // i inside a non-polynomial part: refusing beats a wrong inverse.
        {"i + idiv(i, 2)", nullptr},
        {"max(i, 0)", nullptr},
    };
    for (const auto& c : cases) {
        // A null expected text becomes an empty handle, which is what inverse returns when it
        // refuses.
        EXPECT_SYM_EQ(inverse(P(c.e), i), c.expected ? P(c.expected) : Expression()) << c.e;
    }
}

} // namespace
} // namespace symbolic
} // namespace velk
