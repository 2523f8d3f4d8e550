/*
 * Pins three things about tasklets: the numeric layout of the codes, the predicates that classify
 * an assign by the types on its two memlets, and what validate and replace do. The graph tests
 * build on a fresh fixture: they create the tasklet with its connector names first, then join it
 * to access nodes through read and write under those same names. The predicates answer from those
 * edges, so an assign has to be wired on both sides before it is asked.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ir/data_flow/data_flow_fixture.h"
#include "ir/exceptions.h"

namespace velk {
namespace {

using namespace data_flow;
using test_support::DataFlowFixture;
using test_support::sym;
using types::PrimitiveType;

using F = DataFlowFixture;

TEST(TaskletCode, ArityAndTypeClassOfEveryCode) {
    for (std::uint32_t value = 0; value < num_tasklet_codes; ++value) {
        auto code = static_cast<TaskletCode>(value);
        // Two operands is the default. Code 2 (fp_add) keeps it, code 1 (fp_neg) drops to one and
        // fp_fma rises to three.
        std::size_t expected = 2;
        if (code == assign || code == fp_neg || code == int_abs) expected = 1;
        if (code == fp_fma) expected = 3;
        // Code 0, the assign, belongs to neither class below: it is under the floating range 1 to
        // 21 and under the integer range from 22.
        EXPECT_EQ(arity(code), expected) << value;
        EXPECT_EQ(is_floating_point_code(code), value >= 1 && value <= 21) << value;
        EXPECT_EQ(is_integer_code(code), value >= 22) << value;
    }
    // These names tie the numeric bounds used in the loop to real codes, so a code inserted in the
    // middle fails here.
    EXPECT_EQ(fp_uno, 21u);
    EXPECT_EQ(int_add, 22u);
    EXPECT_EQ(int_abs, 51u);
    try {
        // 52 is one past int_abs, the last code, so arity has to throw instead of returning a
        // default.
        arity(static_cast<TaskletCode>(52));
        ADD_FAILURE();
    } catch (const InvalidVELKException& e) {
        EXPECT_EQ(std::string(e.what()), "Invalid tasklet code");
    }
}

// An assign from a container of type `from` into one of type `to`.
struct Conversion {
    PrimitiveType from;
    PrimitiveType to;
    // The predicates that hold, in the order trivial, cast, zext, sext, trunc, fptoui, fptosi,
    // uitofp, sitofp, fpext, fptrunc.
    std::vector<bool> expected;
};

// The order must match Conversion::expected, since the vectors are compared by position: index 2
// is zext, index 4 is trunc.
std::vector<bool> predicates(const Tasklet& t, const Function& f) {
    return {t.is_trivial(f), t.is_cast(f),   t.is_zext(f),   t.is_sext(f),
            t.is_trunc(f),   t.is_fptoui(f), t.is_fptosi(f), t.is_uitofp(f),
            t.is_sitofp(f),  t.is_fpext(f),  t.is_fptrunc(f)};
}

TEST(Tasklet, ConversionPredicates) {
    using P = PrimitiveType;
    const bool T = true, _ = false;
    // Flags are not exclusive. Int32 to Float sets cast and sitofp, while Int64 to UInt32 sets
    // cast alone. Apart from the trivial row, cast holds in each row.
    const Conversion cases[] = {
        //                    triv cast zext sext trnc f2ui f2si ui2f si2f fext ftrn
        {P::Double, P::Double, {T, _, _, _, _, _, _, _, _, _, _}},
        {P::Int32, P::Float, {_, T, _, _, _, _, _, _, T, _, _}},
        {P::UInt8, P::UInt32, {_, T, T, _, _, _, _, _, _, _, _}},
        {P::Int8, P::Int32, {_, T, _, T, _, _, _, _, _, _, _}},
        {P::Float, P::Double, {_, T, _, T, _, _, _, _, _, T, _}},
        {P::Int64, P::Int32, {_, T, _, _, T, _, _, _, _, _, _}},
        {P::UInt64, P::UInt8, {_, T, _, _, T, _, _, _, _, _, _}},
        {P::Int64, P::UInt32, {_, T, _, _, _, _, _, _, _, _, _}},
        {P::Int16, P::Bool, {_, T, _, _, T, _, _, _, _, _, _}},
        {P::Bool, P::Int8, {_, T, _, T, _, _, _, _, _, _, _}},
        {P::Double, P::UInt16, {_, T, _, _, _, T, _, _, _, _, _}},
        {P::Half, P::Int64, {_, T, _, T, _, _, T, _, _, _, _}},
        {P::UInt32, P::Double, {_, T, _, _, _, _, _, T, _, _, _}},
        {P::Double, P::Float, {_, T, _, _, _, _, _, _, _, _, T}},
        {P::Half, P::BFloat, {_, T, _, _, _, _, _, _, _, _, _}},
    };
    for (const auto& c : cases) {
        // The names in and out are declared anew for each row, so each row needs its own function.
        F f;
        f.function.add_transient("in", F::scalar(c.from));
        f.function.add_transient("out", F::scalar(c.to));
        auto& t = f.tasklet(assign, {"_in"});
        f.read(f.access("in"), t, "_in", F::scalar(c.from));
        f.write(t, f.access("out"), "_out", F::scalar(c.to));
        EXPECT_EQ(predicates(t, f.function), c.expected)
            << types::primitive_type_to_string(c.from) << " -> "
            << types::primitive_type_to_string(c.to);
        EXPECT_NO_THROW(t.validate(f.function));
    }
}

TEST(Tasklet, ConversionPredicatesNeedAnAssignWithBothEdges) {
    F f;
    // Not an assign: false without looking at any memlet.
    auto& add = f.tasklet(fp_add, {"_in1", "_in2"});
    // Eleven is the number of predicates listed by the helper above.
    EXPECT_EQ(predicates(add, f.function), std::vector<bool>(11, false));

    auto& lonely = f.tasklet(assign, {"_in"});
    EXPECT_THROW(lonely.is_trivial(f.function), InvalidVELKException);
    // One edge is still not enough: the output side is missing, so the predicates below have to
    // throw as well.
    f.read(f.access("x"), lonely, "_in");
    for (auto predicate : {&Tasklet::is_cast, &Tasklet::is_zext, &Tasklet::is_fptrunc}) {
        try {
            (lonely.*predicate)(f.function);
            ADD_FAILURE() << "an assign without output answered";
        } catch (const InvalidVELKException& e) {
            EXPECT_EQ(std::string(e.what()),
                      "Tasklet (Code: 0): Conversion needs an input and an output edge.");
        }
    }
}

TEST(Tasklet, BoolCountsAsIntegerInput) {
    F f;
    // The memlet types decide here: n is read as Bool and written as Int32 in one graph, and
    // validation accepts both.
    auto& t = f.tasklet(int_and, {"_in1", "_in2"});
    f.read(f.access("n"), t, "_in1", F::scalar(PrimitiveType::Bool));
    f.read(f.access("N"), t, "_in2", F::i64());
    f.write(t, f.access("n"), "_out", F::i32());
    EXPECT_NO_THROW(t.validate(f.function));
}

TEST(Tasklet, ReplaceChangesNothing) {
    F f;
    // The connector x is both an input and the output, so a replacement on either side would show.
    auto& t = f.tasklet(fp_add, {"x", "y"}, "x");
    t.replace(sym("x"), sym("z"));
    EXPECT_EQ(t.output(), "x");
    EXPECT_EQ(t.inputs(), (std::vector<std::string>{"x", "y"}));
    EXPECT_EQ(t.code(), fp_add);
}

} // namespace
} // namespace velk
