/*
 * Checks that a tasklet computing one scalar integer or boolean becomes a symbolic assignment, and
 * that blocks without an equivalent symbolic form stay as they are. Each test builds a function in
 * a new Fixture. The table test compares the printed shape after a run with an expected one, while
 * others hand the built function to expect_same_results, which compares what it computes before
 * and after the pass. The shape shows which form was chosen and the comparison shows that the form
 * is right, so a newly supported tasklet code needs an entry in both. The last test calls
 * as_symbol and apply directly.
 */
#include "passes/symbol_promotion.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ir/exceptions.h"
#include "pass_fixture.h"
#include "support/differential_test.h"

namespace velk::test_support {
namespace {

using passes::SymbolPromotion;
using types::PrimitiveType;

// void f(int64* A, int64 x, int64 y, int64 d, bool p, bool q, uint64 u, uint32 v, int32 z,
// int64 n) with locals int64 k, m, i; bool c; uint32 w; uint64 l; int8 s; int32 r.
struct Fixture : PassFixture {
    // Names given here are the ones the builds below refer to by string. Widths and signedness
    // matter more than the number of containers: u and v differ in width for truncation and
    // extension, s is narrow enough for a constant to overflow it, and p, q and c are boolean so
    // that the logical forms are reached.
    Fixture() {
        arg("A", ptr(i64()));
        for (const char* name : {"x", "y", "d"}) arg(name, i64());
        arg("p", boolean());
        arg("q", boolean());
        arg("u", scalar(PrimitiveType::UInt64));
        arg("v", u32());
        arg("z", i32());
        arg("n", i64());
        for (const char* name : {"k", "m", "i"}) local(name, i64());
        local("c", boolean());
        local("w", u32());
        local("l", scalar(PrimitiveType::UInt64));
        local("s", scalar(PrimitiveType::Int8));
        local("r", i32());
    }
    // out = literal through memlets of the given kind, the constant of that kind too.
    scf::Block& assign_through(scf::Sequence& parent, const std::string& out,
                               const std::string& literal, PrimitiveType kind) {
        // Both memlets carry kind, whatever type the container out has. That is how 128 can be
        // written as a UInt8 to the Int8 s, a mismatch between memlet and container that the pass
        // has to notice.
        auto& block = b.add_block(parent);
        auto& tasklet = b.add_tasklet(block, df::assign, "_out", {"_in0"});
        b.add_computational_memlet(block, b.add_constant(block, literal, scalar(kind)), tasklet,
                                   "_in0", {}, scalar(kind));
        b.add_computational_memlet(block, tasklet, "_out", b.add_access(block, out), {},
                                   scalar(kind));
        return block;
    }
};

// There is no flag for whether the pass applies: the test derives it by comparing the shape before
// the run with after. In a shape, the letters behind B are the containers the block's graph
// writes, and a plain b is a block with an empty graph.
struct Case {
    const char* name;
    std::function<void(Fixture&)> build;
    std::string after;
};

// What each tasklet becomes: "[b {k = ...}, b]" when promoted, the block unchanged otherwise.
TEST(SymbolPromotionTest, PromotesScalarIntegerTasklets) {
    const std::vector<Case> cases = {
        {"k = i + j",
         [](Fixture& t) {
             t.compute(t.root, "k", df::int_add, {"x", "y"});
         },
         "[b {k = x + y}, b]"},
        {"operands in connector order",
         [](Fixture& t) {
             // Subtraction shows a swapped operand order: _in0 is y and _in1 is x, so the result
             // is y - x, printed as -x + y because the printer orders the terms itself.
             t.compute(t.root, "k", df::int_sub, {"y", "x"});
         },
         "[b {k = -x + y}, b]"},
        {"constants",
         [](Fixture& t) {
             t.compute(t.root, "k", df::int_mul, {"x", "5"});
         },
         "[b {k = 5*x}, b]"},
        {"true and false",
         [](Fixture& t) {
             // The constants become 1 and 0, and each is compared with True because the result is
             // a logical value. The printed order of the two comparisons is not the operand order.
             t.compute(t.root, "c", df::int_or, {"true", "false"});
         },
         "[b {c = Or(0 == True, 1 == True)}, b]"},
        {"division and remainder",
         [](Fixture& t) {
             // The remainder is written through the truncating division, which gives it the sign
             // of x: for x = -7 and d = 2, idiv is -3 and -7 - 2*(-3) is -1.
             t.compute(t.root, "k", df::int_sdiv, {"x", "d"});
             t.compute(t.root, "m", df::int_srem, {"x", "d"});
         },
         "[b {k = idiv(x, d)}, b, b {m = x - d*idiv(x, d)}, b]"},
        {"minimum, maximum, absolute value",
         [](Fixture& t) {
             t.compute(t.root, "k", df::int_smin, {"x", "y"});
             t.compute(t.root, "m", df::int_smax, {"x", "3"});
             t.compute(t.root, "i", df::int_abs, {"x"});
         },
         "[b {k = min(x, y)}, b, b {m = max(3, x)}, b, b {i = iabs(x)}, b]"},
        {"shift left by a constant, not by a value",
         [](Fixture& t) {
             // A shift by 3 is a multiplication by 2^3 = 8. With y as the shift count there is no
             // constant factor, so the second block keeps its tasklet.
             t.compute(t.root, "k", df::int_shl, {"x", "3"});
             t.compute(t.root, "m", df::int_shl, {"x", "y"});
         },
         "[b {k = 8*x}, b, Bm]"},
        {"unsigned and floating codes stay",
         [](Fixture& t) {
             // The containers are signed Int64 here, so it is the tasklet code that decides:
             // unsigned division and minimum differ from the signed forms once an operand is
             // negative. The local e exists in this case alone.
             t.compute(t.root, "k", df::int_udiv, {"x", "y"});
             t.compute(t.root, "k", df::int_umin, {"x", "y"});
             t.local("e", f64());
             t.compute(t.root, "e", df::fp_add, {"e", "1.0"});
         },
         "[Bk, Bk, Be]"},
        {"an array element read, a result read again in the graph",
         [](Fixture& t) {
             // Two separate obstacles: an operand that is an element of A rather than a scalar,
             // and a result m that a second tasklet of the same graph consumes. Moving m's
             // assignment behind that graph would leave the second tasklet with the old m.
             t.compute(t.root, "k", df::int_add, {"A[0]", "1"});
             auto& block = t.compute(t.root, "m", df::int_add, {"x", "1"});
             t.compute_in(block, "A[1]", df::assign, {"m"});
         },
         "[Bk, BmA]"},
        {"two tasklets in one block",
         [](Fixture& t) {
             auto& block = t.compute(t.root, "k", df::int_add, {"x", "1"});
             t.compute_in(block, "m", df::int_add, {"y", "1"});
         },
         "[Bkm]"},
        {"truncation and zero extension between unsigned kinds",
         [](Fixture& t) {
             // The width change decides the form: 64 to 32 bits gives trunc_i32, 32 to 64 bits
             // gives zext_i64, and the copy between two UInt32 containers keeps its tasklet.
             t.assign(t.root, "w", "u");
             t.assign(t.root, "l", "v");
             t.assign(t.root, "w", "v");
         },
         "[b {w = trunc_i32(u)}, b, b {l = zext_i64(v)}, b, Bw]"},
        {"unsigned constants into a signed container up to its maximum",
         [](Fixture& t) {
             // 127 is the largest Int8, so 128 would be stored as -128 and the block stays.
             // 9223372036854775807 is 2^63 - 1, the largest Int64, and still fits.
             t.assign_through(t.root, "s", "127", PrimitiveType::UInt8);
             t.assign_through(t.root, "s", "128", PrimitiveType::UInt8);
             t.assign_through(t.root, "k", "9223372036854775807", PrimitiveType::UInt64);
         },
         "[b {s = 127}, b, Bs, b {k = 9223372036854775807}, b]"},
        {"exclusive or with -1 and of two booleans",
         [](Fixture& t) {
             // Flipping all bits in two's complement equals -1 - z: z = 5 gives -6. For booleans,
             // exclusive or is spelled as "at least one is true and at least one is not".
             t.compute(t.root, "r", df::int_xor, {"z", "-1"});
             t.compute(t.root, "c", df::int_xor, {"p", "q"});
         },
         "[b {r = -1 - z}, b, b {c = And(Or(p == True, q == True), Or(p != True, q != True))}, b]"},
        {"cases and loop bodies in the same run",
         [](Fixture& t) {
             // A single run has to descend into nested sequences; both inner blocks are expected
             // to be rewritten although neither sits directly in the root.
             auto& if_else = t.b.add_if_else(t.root);
             t.compute(t.b.add_case(if_else, cond("n < 3")), "k", df::int_add, {"x", "1"});
             auto& loop = t.b.add_for(t.root, sym("i"), symbolic::Lt(sym("i"), sym("n")),
                                      num(0), ex("i + 1"));
             t.compute(loop.root(), "m", df::int_mul, {"i", "2"});
         },
         "[If(n < 3: [b {k = 1 + x}, b]), For i[b {m = 2*i}, b]]"},
        {"a literal read by its leading digits only",
         [](Fixture& t) {
             t.compute(t.root, "k", df::int_add, {"x", "1e1"});
         },
         "[Bk]"},
        {"nothing to promote", [](Fixture& t) { t.assign(t.root, "A[0]", "x"); }, "[BA]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture t;
        c.build(t);
        t.f.validate();
        // Taken before the run because the pass rewrites t.root in place.
        const std::string before = shape(t.root);
        analysis::AnalysisManager am(t.f);
        // The return value must be true exactly when the shape is expected to change, so a run
        // that leaves the function alone may not report a change.
        EXPECT_EQ(SymbolPromotion().run(t.b, am, false), before != c.after);
        EXPECT_EQ(shape(t.root), c.after);
        t.f.validate();
    }
}

// Every promoted form computes what the tasklet computed, on negative values too.
TEST(SymbolPromotionTest, KeepsWhatTheFunctionComputes) {
    Fixture t;
    // Counts the results stored so far. It is also the length of A further down, so the arguments
    // must be built after the last store; by then it is 16.
    int slot = 0;
    // Copies the container to the next free element of A. Each result needs its own element
    // because k, c and l are overwritten by later steps, and a value that does not reach A could
    // differ unnoticed.
    auto store = [&](const std::string& container) {
        t.assign(t.root, "A[" + std::to_string(slot++) + "]", container);
    };
    const std::vector<std::pair<df::TaskletCode, std::vector<std::string>>> forms = {
        {df::int_add, {"x", "y"}}, {df::int_sub, {"y", "x"}},  {df::int_mul, {"x", "-3"}},
        {df::int_sdiv, {"x", "d"}}, {df::int_srem, {"x", "d"}}, {df::int_smin, {"x", "y"}},
        {df::int_smax, {"x", "y"}}, {df::int_abs, {"x"}},      {df::int_shl, {"d", "2"}},
        {df::int_xor, {"x", "-1"}}};
    for (const auto& [code, ins] : forms) {
        t.compute(t.root, "k", code, ins);
        store("k");
    }
    // The operands are boolean here, so the bitwise codes have to come out as logical forms.
    for (df::TaskletCode code : {df::int_and, df::int_or, df::int_xor}) {
        t.compute(t.root, "c", code, {"p", "q"});
        store("c");
    }
    // Truncation followed by extension must drop the high half: u = 4294967301, which is 2^32 + 5,
    // gives w = 5 and then l = 5.
    t.assign(t.root, "w", "u");
    t.assign(t.root, "l", "w");
    store("l");
    t.assign(t.root, "l", "v");
    store("l");
    t.assign_through(t.root, "s", "127", PrimitiveType::UInt8);
    store("s");
    auto f = t.take();
    // d starts at 1 to keep the division and the remainder defined. x and y cover both signs, and
    // u reaches far beyond 2^32 so that the truncation really discards bits.
    const auto result = expect_same_results(
        *f, SymbolPromotion(),
        {Argument::array("A", std::to_string(slot)), Argument::random("x", -20, 20),
         Argument::random("y", -20, 20), Argument::random("d", 1, 5),
         Argument::random("u", 0, 1e12)});
    EXPECT_TRUE(result.applied);
}

// x >> 1 with x = -1 is -1, the truncating division gives 0.
TEST(SymbolPromotionTest, ShiftOfANegativeValueStays) {
    {
        SCOPED_TRACE("nothing known about x");
        Fixture t;
        // The range passed below includes negative odd values, where the two roundings differ: -9
        // >> 1 is -5, but -9 divided by 2 and truncated is -4.
        t.compute(t.root, "k", df::int_ashr, {"x", "1"});
        t.assign(t.root, "A[0]", "k");
        auto f = t.take();
        const auto result = expect_same_results(*f, SymbolPromotion(),
                                                {Argument::array("A", "1"),
                                                 Argument::random("x", -9, 9)});
        EXPECT_FALSE(result.applied);
    }
    {
        SCOPED_TRACE("x declared non-negative, or a constant");
        Fixture t;
        // The pass may rely on this bound, so the values drawn for x below must respect it; they
        // run from 0 to 9.
        t.f.assumption(sym("x")).add_lower_bound(num(0));
        t.compute(t.root, "k", df::int_ashr, {"x", "1"});
        t.assign(t.root, "A[0]", "k");
        // A constant operand proves its own sign, so no assumption is needed: 7 >> 1 is folded to
        // 3.
        t.compute(t.root, "k", df::int_ashr, {"7", "1"});
        t.assign(t.root, "A[1]", "k");
        auto f = t.take();
        const auto result = expect_same_results(*f, SymbolPromotion(),
                                                {Argument::array("A", "2"),
                                                 Argument::random("x", 0, 9)});
        EXPECT_TRUE(result.applied);
        EXPECT_EQ(shape(result.rewritten->root()),
                  "[b {k = idiv(x, 2)}, b, BA, b {k = 3}, b, BA]");
    }
    {
        SCOPED_TRACE("a loop variable counting up from 0");
        Fixture t;
        // No bound is declared for i. That it is not negative has to be derived from the initial
        // value 0 and the step of +1.
        auto& loop = t.b.add_for(t.root, sym("i"), symbolic::Lt(sym("i"), sym("n")), num(0),
                                 ex("i + 1"));
        t.compute(loop.root(), "k", df::int_ashr, {"i", "1"});
        t.assign(loop.root(), "A[i]", "k");
        auto f = t.take();
        const auto result =
            expect_same_results(*f, SymbolPromotion(), {Argument::array("A", "size")});
        EXPECT_TRUE(result.applied);
        EXPECT_EQ(shape(result.rewritten->root()), "[For i[b {k = idiv(i, 2)}, b, BA]]");
    }
}

// 1e1 is ten in the generated code; read by its leading digits it would be one.
TEST(SymbolPromotionTest, LiteralReadByLeadingDigitsStays) {
    Fixture t;
    // With x = 4 the sum is 14; a literal cut off at the e would make it 5.
    t.compute(t.root, "k", df::int_add, {"x", "1e1"});
    t.assign(t.root, "A[0]", "k");
    auto f = t.take();
    EXPECT_FALSE(expect_same_results(*f, SymbolPromotion(), {Argument::array("A", "1")}).applied);
}

TEST(SymbolPromotionTest, ValueAtAConnector) {
    Fixture t;
    auto& block = t.compute(t.root, "k", df::int_add, {"x", "true"});
    // The block holds a single tasklet, so the first one is the addition.
    auto& tasklet = **block.dataflow().tasklets().begin();
    EXPECT_TRUE(
        symbolic::eq(SymbolPromotion::as_symbol(block.dataflow(), tasklet, "_in0"), sym("x")));
    EXPECT_TRUE(
        symbolic::eq(SymbolPromotion::as_symbol(block.dataflow(), tasklet, "_in1"), num(1)));
    // A connector the tasklet does not have yields a null symbol rather than an exception, so the
    // result must be tested before use.
    EXPECT_TRUE(SymbolPromotion::as_symbol(block.dataflow(), tasklet, "_in7").is_null());
    // While run passes over a block with int_udiv, as the table shows, apply throws when handed
    // one. Whoever calls apply directly has to establish first that the block can be promoted.
    analysis::AnalysisManager am(t.f);
    // A code without a symbolic form.
    EXPECT_THROW(SymbolPromotion().apply(t.b, am, t.root,
                                         t.compute(t.root, "k", df::int_udiv, {"x", "y"})),
                 InvalidVELKException);
}

}  // namespace
}  // namespace velk::test_support
