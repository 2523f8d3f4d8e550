/*
 * Checks how for-loops and maps number their bodies, validate and replace symbols, and how
 * schedule types copy and assign. The fixture supplies one small loop, i from 0 while i < n in
 * steps of one; tests change a fresh one or construct loops with other parts. Validation is given
 * a function because names used in the loop are looked up in its container table, while
 * replacement works on the loop alone.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ir/structured_control_flow/for.h"
#include "ir/structured_control_flow/map.h"
#include "ir/structured_control_flow/return.h"
#include "ir/structured_control_flow/schedule_type.h"
#include "tree_fixture.h"

namespace velk {
namespace {

using namespace test_support;
using symbolic::symbol;

class LoopTest : public ::testing::Test {
protected:
    symbolic::Symbol i = symbol("i");
    symbolic::Symbol n = symbol("n");
    symbolic::Expression one = symbolic::one();

    // Each call builds a new loop with id 4, so changes to one never show in another. Its body
    // takes id 5, and the returns that tests append are given 6.
    std::unique_ptr<sc::For> loop() {
        return std::make_unique<sc::For>(4, DebugInfo(), i, symbolic::zero(), symbolic::add(i, one),
                                         symbolic::Lt(i, n));
    }
};

TEST_F(LoopTest, BodyTakesTheNextIdAndTheSpan) {
    // The fourth argument is the start column, so the 5 read back from the body's span comes from
    // here and not from its id.
    DebugInfo span("a.py", "f", 2, 5, 4, 1);
    sc::For f(4, span, i, symbolic::zero(), symbolic::add(i, one), symbolic::Lt(i, n));
    EXPECT_EQ(f.root().element_id(), 5u);
    EXPECT_EQ(f.root().debug_info().filename(), "a.py");
    EXPECT_EQ(f.root().debug_info().start_column(), 5u);
    sc::Map m(10, span, i, symbolic::zero(), symbolic::add(i, one), symbolic::Lt(i, n),
              sc::ScheduleType_Sequential::create());
    EXPECT_EQ(m.root().element_id(), 11u);
    EXPECT_EQ(m.schedule_type().value(), "SEQUENTIAL");
    // Parameters come in as init, update, condition.
    EXPECT_TRUE(symbolic::eq(m.init(), symbolic::zero()));
    EXPECT_TRUE(symbolic::eq(m.update(), symbolic::add(i, one)));
    EXPECT_TRUE(symbolic::eq(m.condition(), symbolic::Lt(i, n)));
}

TEST_F(LoopTest, ValidationStopsAtTheFirstMissingPart) {
    TreeFunction f;
    f.add_container("i", types::Scalar(types::PrimitiveType::Int64));
    f.add_container("n", types::Scalar(types::PrimitiveType::Int64));
    symbolic::Symbol no_symbol;
    symbolic::Expression no_expression;
    symbolic::Condition no_condition;
    struct Case {
        const char* name;
        symbolic::Symbol indvar;
        symbolic::Expression init, update;
        symbolic::Condition condition;
        std::string message;
    };
    // Most rows lack the named part and also the parts behind it. The row without an induction
    // variable lacks all four, yet only that variable is reported, which fixes the order:
    // variable, init, update, condition, then the boolean check.
    const std::vector<Case> cases = {
        {"valid", i, symbolic::zero(), symbolic::add(i, one), symbolic::Lt(i, n), ""},
        {"no indvar", no_symbol, no_expression, no_expression, no_condition,
         "StructuredLoop: Induction variable cannot be null"},
        {"no init", i, no_expression, no_expression, no_condition,
         "StructuredLoop: Initialization expression cannot be null"},
        {"no update, no condition", i, symbolic::zero(), no_expression, no_condition,
         "StructuredLoop: Update expression cannot be null"},
        {"no condition", i, symbolic::zero(), symbolic::add(i, one), no_condition,
         "StructuredLoop: Condition expression cannot be null"},
        {"integer condition", i, symbolic::zero(), symbolic::add(i, one),
         forced_condition(symbolic::add(i, one)),
         "StructuredLoop: Condition expression must be a boolean expression"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sc::For loop(4, DebugInfo(), c.indvar, c.init, c.update, c.condition);
        sc::Map map(4, DebugInfo(), c.indvar, c.init, c.update, c.condition,
                    sc::ScheduleType_Sequential::create());
        if (c.message.empty()) {
            EXPECT_NO_THROW(loop.validate(f));
            EXPECT_NO_THROW(map.validate(f));
        } else {
            expect_invalid([&] { loop.validate(f); }, c.message);
            expect_invalid([&] { map.validate(f); }, c.message);
        }
    }
    // The body comes last.
    auto l = loop();
    // The loop's own parts are valid and y is not in the container table, so this error shows that
    // validation goes down into the body.
    append(l->root(), std::make_unique<sc::Return>(6, DebugInfo(), "y"));
    expect_invalid([&] { l->validate(f); },
                   "Return node with data 'y' does not correspond to any container");
}

TEST_F(LoopTest, Replace) {
    auto j = symbol("j");
    auto m = symbol("m");

    auto renamed = loop();
    // A return names its data by a string, so replacing symbol i by j must also change that
    // string.
    append(renamed->root(), std::make_unique<sc::Return>(6, DebugInfo(), "i"));
    renamed->replace(i, j);
    EXPECT_TRUE(symbolic::eq(renamed->indvar(), j));
    EXPECT_TRUE(symbolic::eq(renamed->init(), symbolic::zero()));
    EXPECT_TRUE(symbolic::eq(renamed->update(), symbolic::add(j, one)));
    EXPECT_TRUE(symbolic::eq(renamed->condition(), symbolic::Lt(j, n)));
    EXPECT_EQ(static_cast<sc::Return&>(renamed->root().at(0).first).data(), "j");

    auto numbered = loop();
    // The induction variable has to be a symbol, so it stays i when i is replaced by a number.
    // Reads of i do change: i + 1 becomes 2 + 1 = 3, and i < n becomes 2 < n.
    numbered->replace(i, symbolic::integer(2));
    EXPECT_TRUE(symbolic::eq(numbered->indvar(), i));
    EXPECT_TRUE(symbolic::eq(numbered->update(), symbolic::integer(3)));
    EXPECT_TRUE(symbolic::eq(numbered->condition(), symbolic::Lt(symbolic::integer(2), n)));

    auto bound = loop();
    bound->replace(n, m);
    EXPECT_TRUE(symbolic::eq(bound->indvar(), i));
    EXPECT_TRUE(symbolic::eq(bound->update(), symbolic::add(i, one)));
    EXPECT_TRUE(symbolic::eq(bound->condition(), symbolic::Lt(i, m)));
}

TEST(ScheduleType, SequentialAndAssignment) {
    auto sequential = sc::ScheduleType_Sequential::create();
    EXPECT_EQ(sequential.value(), "SEQUENTIAL");
    // Equal addresses show that value() returns a reference to one shared object.
    EXPECT_EQ(&sc::ScheduleType_Sequential::value(), &sc::ScheduleType_Sequential::value());
    EXPECT_TRUE(sequential.properties().empty());

    sc::ScheduleType cuda("CUDA");
    cuda.properties()["block_size_x"] = "32";
    cuda.properties()["block_size_y"] = "8";
    sc::ScheduleType copy(cuda);
    EXPECT_EQ(copy.value(), "CUDA");
    EXPECT_EQ(copy.properties().size(), 2u);

    // Assignment replaces the properties together with the value, so both block sizes go. The copy
    // taken before keeps its own two.
    cuda = sc::ScheduleType("CPU_PARALLEL");
    EXPECT_EQ(cuda.value(), "CPU_PARALLEL");
    EXPECT_TRUE(cuda.properties().empty());

    const sc::ScheduleType& alias = copy;
    // Assigning copy to itself must leave it whole. Clearing the properties before reading them
    // from the source would lose block_size_y.
    copy = alias;
    EXPECT_EQ(copy.value(), "CUDA");
    EXPECT_EQ(copy.properties().at("block_size_y"), "8");
}

}  // namespace
}  // namespace velk
