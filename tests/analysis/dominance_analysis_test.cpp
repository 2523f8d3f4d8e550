/*
 * Builds small programs by hand and checks which uses must run before (dominance) or after
 * (post-dominance) which others. Each test finishes its program first, then takes the uses and the
 * dominance answers from one manager, so that both speak of the same User objects; the last test
 * shows what happens when they don't. Blocks returned while building serve as handles to look up a
 * single read or write, and pairs are mostly queried in both directions, since one direction
 * holding says nothing about the other.
 */
#include <gtest/gtest.h>

#include <string>

#include "analysis/analysis_fixture.h"
#include "analysis/dominance_analysis.h"
#include "analysis/users.h"
#include "support/expect_error.h"

namespace velk {
namespace {

using analysis::DominanceAnalysis;
using analysis::Use;
using analysis::User;
using analysis::Users;
using namespace test_support;

// The analyses are requested through the two accessors rather than in the constructor, so a test
// can fill the function before anything is computed from it.
struct DominanceTest : AnalysisFixture, ::testing::Test {
    analysis::AnalysisManager manager{function};
    Users& users() { return manager.get<Users>(); }
    DominanceAnalysis& dominance() { return manager.get<DominanceAnalysis>(); }
};

TEST_F(DominanceTest, SourceAndSinkBoundEveryUse) {
    copy(root, "x", "y");
    auto& if_else = builder.add_if_else(root);
    copy(builder.add_case(if_else, symbolic::Lt(s("i"), s("N"))), "z", "x");
    // This case ends the function, so the copy below is reached only when i < N. The sink must
    // still post-dominate both the uses that return here and those that run on to the end.
    builder.add_return(builder.add_case(if_else, symbolic::Ge(s("i"), s("N"))), "x");
    copy(root, "y", "z");
    Users& u = users();
    DominanceAnalysis& d = dominance();
    User& source = *u.source();
    User& sink = *u.sink();
    EXPECT_EQ(sink.element(), nullptr);  // the Return makes a second end
    for (User* user : u.uses()) {
        EXPECT_TRUE(d.dominates(source, *user));
        EXPECT_TRUE(d.post_dominates(sink, *user));
        EXPECT_FALSE(d.dominates(*user, source));
        EXPECT_FALSE(d.post_dominates(*user, sink));
        // Both relations are strict: no use dominates itself, and the same holds for the source
        // and the sink below.
        EXPECT_FALSE(d.dominates(*user, *user));
        EXPECT_FALSE(d.post_dominates(*user, *user));
    }
    EXPECT_FALSE(d.dominates(source, source));
    EXPECT_FALSE(d.post_dominates(sink, sink));
}

TEST_F(DominanceTest, StraightLineAndBranches) {
    // The destination comes first: this block reads y and writes x, which the next block reads.
    scf::Block& first = copy(root, "x", "y");
    scf::Block& second = copy(root, "z", "x");
    auto& if_else = builder.add_if_else(root);
    // There is no case for i >= N. With i = 5 and N = 3 control goes straight from the second
    // block to the last one, so the write of y in here neither dominates the later read nor
    // post-dominates the earlier one.
    scf::Block& branch = copy(builder.add_case(if_else, symbolic::Lt(s("i"), s("N"))), "y", "z");
    scf::Block& after = copy(root, "B[0]", "y");
    Users& u = users();
    DominanceAnalysis& d = dominance();
    User* write_x = access_user(u, first, "x", Use::WRITE);
    User* read_x = access_user(u, second, "x", Use::READ);
    User* in_branch = access_user(u, branch, "y", Use::WRITE);
    User* read_y = access_user(u, after, "y", Use::READ);

    EXPECT_TRUE(d.dominates(*write_x, *read_x));
    EXPECT_TRUE(d.post_dominates(*read_x, *write_x));
    EXPECT_FALSE(d.dominates(*read_x, *write_x));
    EXPECT_FALSE(d.dominates(*in_branch, *read_y));
    EXPECT_TRUE(d.post_dominates(*read_y, *in_branch));
    EXPECT_FALSE(d.post_dominates(*in_branch, *read_x));
    EXPECT_TRUE(d.dominates(*read_x, *in_branch));
}

// A use after a jump only runs when the jump is not taken: it post-dominates nothing before.
TEST_F(DominanceTest, UseAfterBreakOrContinueDoesNotPostDominate) {
    for (bool is_break : {true, false}) {
        SCOPED_TRACE(is_break ? "break" : "continue");
        // Each kind of jump needs a function of its own, hence a local fixture and manager instead
        // of the members.
        AnalysisFixture f;
        auto& loop = f.builder.add_for(f.root, s("i"), symbolic::Lt(s("i"), s("N")), n(0),
                                       symbolic::add(s("i"), symbolic::one()));
        scf::Block& before = f.copy(loop.root(), "x", "A[i]");
        auto& if_else = f.builder.add_if_else(loop.root());
        scf::Sequence& taken = f.builder.add_case(if_else, symbolic::Lt(s("x"), n(0)));
        if (is_break) {
            f.builder.add_break(taken);
        } else {
            f.builder.add_continue(taken);
        }
        // With x = -1 the jump is taken and this read is skipped, though the write of x has run.
        // With x = 2 both run, so the write still dominates the read.
        scf::Block& behind = f.copy(loop.root(), "B[i]", "x");
        scf::Block& after = f.copy(f.root, "y", "x");
        analysis::AnalysisManager manager(f.function);
        Users& u = manager.get<Users>();
        DominanceAnalysis& d = manager.get<DominanceAnalysis>();
        User* write = access_user(u, before, "x", Use::WRITE);
        User* read = access_user(u, behind, "x", Use::READ);
        EXPECT_FALSE(d.post_dominates(*read, *write));
        EXPECT_TRUE(d.dominates(*write, *read));
        // What follows the loop still comes after everything in it.
        EXPECT_TRUE(d.post_dominates(*access_user(u, after, "x", Use::READ), *write));
    }
}

// A loop whose condition reads no symbol may still run no iteration: its body dominates
// nothing after it, and the write before it is not overwritten on every path.
TEST_F(DominanceTest, ConditionWithoutSymbolsCanSkipTheBody) {
    // Each condition fails on the first test: the first two are false for any i, and the third
    // compares the initial i = 0 with 0.
    for (const symbolic::Condition& condition :
         {symbolic::__false__(), symbolic::Lt(n(3), n(2)), symbolic::Lt(s("i"), n(0))}) {
        SCOPED_TRACE(symcore::str(*condition));
        AnalysisFixture f;
        scf::Block& before = f.copy(f.root, "x", "B[0]");
        auto& loop = f.builder.add_for(f.root, s("i"), condition, n(0),
                                       symbolic::add(s("i"), symbolic::one()));
        scf::Block& body = f.copy(loop.root(), "x", "B[1]");
        scf::Block& after = f.copy(f.root, "A[0]", "x");
        analysis::AnalysisManager manager(f.function);
        Users& u = manager.get<Users>();
        DominanceAnalysis& d = manager.get<DominanceAnalysis>();
        User* first = access_user(u, before, "x", Use::WRITE);
        User* in_body = access_user(u, body, "x", Use::WRITE);
        User* read = access_user(u, after, "x", Use::READ);
        // The path from the first write straight to the last read avoids the body, which rules out
        // both relations for the write in it. The read still follows whenever the body does run.
        EXPECT_FALSE(d.dominates(*in_body, *read));
        EXPECT_FALSE(d.post_dominates(*in_body, *first));
        EXPECT_TRUE(d.post_dominates(*read, *in_body));
    }
}

TEST_F(DominanceTest, UserOfAnotherGraphIsRefused) {
    copy(root, "x", "y");
    DominanceAnalysis& d = dominance();
    Users& u = users();
    // A second run over the same function creates separate User objects, and the dominance results
    // know only those of the manager's run.
    Users other(function);
    other.run(manager);
    // The source dominates each use of its own graph, yet a foreign second argument is still
    // looked up and throws. The expected text is the standard library's own message.
    EXPECT_EQ(error_of([&] { d.dominates(*u.source(), *other.uses().front()); }),
              "unordered_map::at");
    EXPECT_EQ(error_of([&] { d.post_dominates(*u.source(), *other.uses().front()); }),
              "unordered_map::at");
    // A foreign first argument does not throw here; the answer is simply false.
    EXPECT_FALSE(d.dominates(*other.source(), *u.uses().front()));
}

}  // namespace
}  // namespace velk
