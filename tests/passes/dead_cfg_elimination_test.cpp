/*
 * Checks the removal of control flow that cannot affect the result, such as code after a return,
 * empty blocks and cases that cannot be taken. A table gives small functions with the tree and
 * return value expected after one run. One run may expose work for the next, so separate tests
 * repeat the pass by hand and through the pipeline that combines it with another pass. Larger
 * functions are also executed before and after, mainly to guard values that outlive an empty loop.
 */
#include "passes/dead_cfg_elimination.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "pass_fixture.h"
#include "passes/pipeline.h"
#include "passes/sequence_fusion.h"
#include "support/differential_test.h"

namespace velk::test_support {
namespace {

using passes::DeadCFGElimination;

// int64 f(int64* A, int64 n) with int64 locals i, j, k and x.
struct Fixture : PassFixture {
    // The fixture function returns int64, so tests can observe a local such as x through a return.
    Fixture() : PassFixture("f", i64()) {
        arg("A", ptr(i64()));
        arg("n", i64());
        for (const char* name : {"i", "j", "k", "x"}) local(name, i64());
    }
};

// applied is the expected return value of a single run, and after is the tree that run leaves.
struct Case {
    const char* name;
    std::function<void(Fixture&)> build;
    std::string after;
    bool applied;
};

TEST(DeadCFGEliminationTest, RewritesTheTree) {
    const std::vector<Case> cases = {
        {"empty root", [](Fixture&) {}, "[]", false},
        {"self-assignment erased, the other kept",
         [](Fixture& t) {
             // i = i changes nothing and is erased, while j = i + 1 on the same transition must
             // survive, so assignments are judged one by one.
             t.assign(t.root, "x", "1", {{sym("i"), sym("i")}, {sym("j"), ex("i + 1")}});
         },
         "[Bx {j = 1 + i}]", true},
        {"nothing after a return, whose transition is cleared",
         [](Fixture& t) {
             t.assign(t.root, "x", "1");
             // Nothing runs after the return, so its own assignment i = 1 can go along with the
             // two blocks behind it.
             t.b.add_return(t.root, "x", {{sym("i"), num(1)}});
             t.assign(t.root, "x", "2");
             t.b.add_block(t.root);
         },
         "[Bx, Return]", true},
        {"empty block goes unless its transition assigns",
         [](Fixture& t) {
             t.b.add_block(t.root);
             t.b.add_block(t.root, {{sym("i"), num(0)}});
             // This block becomes removable only once j = j is erased, and one run is expected to
             // do both.
             t.b.add_block(t.root, {{sym("j"), sym("j")}});
         },
         "[b {i = 0}]", true},
        {"empty while goes, empty for and map stay",
         [](Fixture& t) {
             t.b.add_while(t.root);
             // An empty for or map still leaves a final value in its induction variable, so it
             // stays, even here where nothing reads i or j.
             t.b.add_for(t.root, sym("i"), symbolic::Lt(sym("i"), sym("n")), num(0), ex("i + 1"));
             t.b.add_map(t.root, sym("j"), symbolic::Lt(sym("j"), sym("n")), num(0), ex("j + 1"),
                         scf::ScheduleType_Sequential::create());
         },
         "[For i[], Map j[]]", true},
        {"if-else without cases goes unless its transition assigns",
         [](Fixture& t) {
             t.b.add_if_else(t.root);
             t.b.add_if_else(t.root, {{sym("k"), num(2)}});
         },
         "[If() {k = 2}]", true},
        {"first case true: its children replace the if-else",
         [](Fixture& t) {
             auto& if_else = t.b.add_if_else(t.root);
             // Cases are tried in order, so a true first case makes the later ones unreachable:
             // A[1] = 7 never runs, even for n = 2. The children move up in their order with their
             // transitions, ahead of the block that reads x.
             auto& first = t.b.add_case(if_else, symbolic::__true__());
             t.assign(first, "x", "1", {{sym("i"), num(1)}});
             t.assign(first, "A[0]", "x");
             t.assign(t.b.add_case(if_else, cond("n < 3")), "A[1]", "7");
             t.assign(t.root, "k", "x");
         },
         "[Bx {i = 1}, BA, Bk]", true},
        {"false cases go, empty or not",
         [](Fixture& t) {
             auto& if_else = t.b.add_if_else(t.root);
             t.assign(t.b.add_case(if_else, symbolic::__false__()), "x", "1");
             t.assign(t.b.add_case(if_else, cond("n < 3")), "x", "2");
             // False cases sit both before and between the kept ones, so removal has to cope with
             // positions that shift.
             t.b.add_case(if_else, symbolic::__false__());
             t.assign(t.b.add_case(if_else, cond("n > 7")), "x", "3");
         },
         "[If(n < 3: [Bx], 7 < n: [Bx])]", true},
        {"complementary cases: the empty second goes",
         [](Fixture& t) {
             auto& if_else = t.b.add_if_else(t.root);
             t.assign(t.b.add_case(if_else, cond("n < 3")), "x", "1");
             // For n >= 3 nothing happens either way: without this case no condition matches and
             // control moves on.
             t.b.add_case(if_else, symbolic::Not(cond("n < 3")));
         },
         "[If(n < 3: [Bx])]", true},
        {"complementary cases: an empty first goes, the second keeps its condition",
         [](Fixture& t) {
             auto& if_else = t.b.add_if_else(t.root);
             t.b.add_case(if_else, cond("n < 3"));
             // The kept case must still test 3 <= n. If it became unconditional, n = 2 would set
             // x, which the empty first case prevented.
             t.assign(t.b.add_case(if_else, symbolic::Not(cond("n < 3"))), "x", "1");
         },
         "[If(3 <= n: [Bx])]", true},
        {"an empty case in the middle stays",
         [](Fixture& t) {
             auto& if_else = t.b.add_if_else(t.root);
             t.assign(t.b.add_case(if_else, cond("n < 3")), "x", "1");
             // This empty case has an effect: n = 4 stops here and leaves x alone. Without it, n =
             // 4 would fall through to n < 9 and set x to 2.
             t.b.add_case(if_else, cond("n < 5"));
             t.assign(t.b.add_case(if_else, cond("n < 9")), "x", "2");
         },
         "[If(n < 3: [Bx], n < 5: [], n < 9: [Bx])]", false},
        {"nested bodies are cleaned too",
         [](Fixture& t) {
             auto& loop = t.b.add_for(t.root, sym("i"), symbolic::Lt(sym("i"), sym("n")), num(0),
                                      ex("i + 1"));
             t.b.add_block(loop.root());
             t.assign(loop.root(), "A[i]", "1");
             auto& body = t.b.add_while(t.root).root();
             // The while stays because a break remains in it after the empty block is gone.
             t.b.add_block(body);
             t.b.add_break(body);
         },
         "[For i[BA], While[Break]]", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture t;
        c.build(t);
        analysis::AnalysisManager am(t.f);
        EXPECT_EQ(DeadCFGElimination().run(t.b, am, false), c.applied);
        EXPECT_EQ(shape(t.root), c.after);
        t.f.validate();
    }
}

TEST(DeadCFGEliminationTest, IfElseEmptiedByARunGoesInTheNext) {
    Fixture t;
    auto& if_else = t.b.add_if_else(t.root);
    // The first run removes the empty case and leaves an if-else without cases, the second removes
    // that, and the third must report no change. Callers that want a clean tree therefore have to
    // repeat the pass.
    t.b.add_case(if_else, cond("n < 3"));
    analysis::AnalysisManager am(t.f);
    DeadCFGElimination pass;
    EXPECT_TRUE(pass.run(t.b, am, false));
    EXPECT_EQ(shape(t.root), "[If()]");
    EXPECT_TRUE(pass.run(t.b, am, false));
    EXPECT_EQ(shape(t.root), "[]");
    EXPECT_FALSE(pass.run(t.b, am, false));
}

// One function holding a case of every rule; the results must not change.
TEST(DeadCFGEliminationTest, KeepsWhatTheFunctionComputes) {
    // Traced for n = 2: the loop leaves i = 2, A[0] = 5, A[1] = 2 and k = 3. Then x = 5 + 2 = 7,
    // A[2] = 7 + 3 = 10, and 7 is returned.
    Fixture t;
    t.b.add_block(t.root);
    t.b.add_for(t.root, sym("i"), symbolic::Lt(sym("i"), sym("n")), num(0), ex("i + 1"));
    auto& first = t.b.add_if_else(t.root);
    t.assign(t.b.add_case(first, cond("n < 3")), "A[0]", "5");
    t.b.add_case(first, symbolic::Not(cond("n < 3")));
    auto& second = t.b.add_if_else(t.root);
    t.assign(t.b.add_case(second, symbolic::__true__()), "A[1]", "2",
             {{sym("k"), ex("n + 1")}, {sym("j"), sym("j")}});
    t.assign(t.b.add_case(second, cond("n > 5")), "A[1]", "3");
    t.b.add_block(t.root, {{sym("j"), num(4)}, {sym("i"), sym("i")}});
    t.compute(t.root, "x", df::int_add, {"A[0]", "i"});
    t.compute(t.root, "A[2]", df::int_add, {"x", "k"});
    t.b.add_return(t.root, "x", {{sym("j"), num(9)}});
    // Sits behind the return, so A[2] must keep the sum stored before it.
    t.assign(t.root, "A[2]", "7");
    auto f = t.take();

    // The three extra elements keep A[0] to A[2] in bounds for size 0.
    auto result = expect_same_results(*f, DeadCFGElimination(), {Argument::array("A", "size + 3")});
    EXPECT_TRUE(result.applied);
    // The empty loop stays: its induction variable is read after it.
    EXPECT_EQ(shape(result.rewritten->root()),
              "[For i[], If(n < 3: [BA]), BA {k = 1 + n}, b {j = 4}, Bx, BA, Return]");
}

TEST(DeadCFGEliminationTest, EmptyLoopKeepsItsFinalValue) {
    Fixture t;
    // The step of 2 makes the final value differ from the bound: n = 5 gives i = 0, 2, 4, 6 and
    // returns 6. For n <= 0 the result is 0.
    t.b.add_for(t.root, sym("i"), symbolic::Lt(sym("i"), sym("n")), num(0), ex("i + 2"));
    t.b.add_block(t.root);
    t.assign(t.root, "x", "i");
    t.b.add_return(t.root, "x");
    auto f = t.take();
    auto result = expect_same_results(*f, DeadCFGElimination());
    EXPECT_TRUE(result.applied);
    EXPECT_EQ(shape(result.rewritten->root()), "[For i[], Bx, Return]");
}

TEST(DeadCodeEliminationTest, RunsBothPassesToAFixedPoint) {
    passes::Pipeline pipeline = passes::Pipeline::dead_code_elimination();
    EXPECT_EQ(pipeline.name(), "DeadCodeElimination");
    ASSERT_EQ(pipeline.size(), 2u);

    // The inner if-else empties only once its false case is gone, the sequence around it
    // only once the if-else is gone, and the outer if-else only after that.
    Fixture t;
    auto& outer = t.b.add_if_else(t.root);
    auto& outer_case = t.b.add_case(outer, cond("n < 4"));
    auto& nested = t.b.add_sequence(outer_case);
    auto& inner = t.b.add_if_else(nested);
    t.assign(t.b.add_case(inner, symbolic::__false__()), "A[0]", "1");
    // These nested sequences hold live code, so they must be flattened into the root without
    // losing or reordering the two writes.
    auto& kept = t.b.add_sequence(t.root);
    t.assign(t.b.add_sequence(kept), "A[0]", "3");
    t.assign(kept, "x", "A[0]");
    t.b.add_return(t.root, "x");
    auto f = t.take();

    auto result = expect_same_results(*f, passes::Pipeline::dead_code_elimination(),
                                      {Argument::array("A", "1")});
    EXPECT_TRUE(result.applied);
    EXPECT_EQ(shape(result.rewritten->root()), "[BA, Bx, Return]");

    // A builder and analysis manager are made for the rewritten function, since the earlier ones
    // belong to another. A further run that changes nothing shows that the pipeline had reached
    // its fixed point.
    builder::StructuredVELKBuilder again(*result.rewritten);
    analysis::AnalysisManager am(*result.rewritten);
    EXPECT_FALSE(pipeline.run(again, am));
}

}  // namespace
}  // namespace velk::test_support
