#include <gtest/gtest.h>

#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "analysis/data_dependency_analysis.h"
#include "analysis/loop_fixture.h"
#include "support/either_sign_step.h"
#include "support/expect_error.h"

namespace velk {
namespace {

using analysis::DataDependencyAnalysis;
using analysis::LOOP_CARRIED_DEPENDENCY_READ_WRITE;
using analysis::LOOP_CARRIED_DEPENDENCY_WRITE_WRITE;
using analysis::LoopCarriedDependency;
using analysis::Use;
using analysis::User;
using analysis::Users;
using namespace test_support;

constexpr LoopCarriedDependency RW = LOOP_CARRIED_DEPENDENCY_READ_WRITE;
constexpr LoopCarriedDependency WW = LOOP_CARRIED_DEPENDENCY_WRITE_WRITE;
using Table = std::map<std::string, LoopCarriedDependency>;

struct DependenceFixture : LoopFixture {
    analysis::AnalysisManager manager{function};
    std::unique_ptr<DataDependencyAnalysis> own;

    Users& users() { return manager.get<Users>(); }
    // The manager's instance: approximate.
    DataDependencyAnalysis& approximate() { return manager.get<DataDependencyAnalysis>(); }
    DataDependencyAnalysis& precise() {
        own = std::make_unique<DataDependencyAnalysis>(function, true);
        own->run(manager);
        return *own;
    }
    static Table table(const DataDependencyAnalysis& analysis, const scf::StructuredLoop& loop) {
        Table result;
        for (const auto& [container, kind] : analysis.dependencies(loop)) result[container] = kind;
        return result;
    }
    Table precise_table(const scf::StructuredLoop& loop) { return table(precise(), loop); }
    // The tables alone, which the parallelising transformations read.
    Table loops_alone_table(const scf::StructuredLoop& loop) {
        own = std::make_unique<DataDependencyAnalysis>(function, true);
        own->run_loops(manager);
        return table(*own, loop);
    }
    Table approximate_table(const scf::StructuredLoop& loop) { return table(approximate(), loop); }

    User* write(const scf::Block& block, const std::string& container) {
        return access_user(users(), block, container, Use::WRITE);
    }
    User* read(const scf::Block& block, const std::string& container) {
        return access_user(users(), block, container, Use::READ);
    }
    // Whether the write of container in from reaches its read in to.
    bool reaches(DataDependencyAnalysis& analysis, const scf::Block& from, const scf::Block& to,
                 const std::string& container) {
        return analysis.defines(*write(from, container)).contains(read(to, container));
    }

    scf::IfElse& complete_branch(scf::Sequence& parent, scf::Sequence*& first, scf::Sequence*& second) {
        auto& if_else = builder.add_if_else(parent);
        first = &builder.add_case(if_else, lt("k", "N"));
        second = &builder.add_case(if_else, le("N", "k"));
        return if_else;
    }
};

struct DependenceTest : DependenceFixture, ::testing::Test {};

// ---- Reaching definitions ----

TEST_F(DependenceTest, ScalarWrites) {
    scf::Block& block = copy(root, "x", "y");
    copy(root, "z", "x");
    copy(root, "x", "z");
    scf::Block& after = copy(root, "y", "x");
    DataDependencyAnalysis& analysis = approximate();
    const auto definitions = analysis.definitions("x");
    ASSERT_EQ(definitions.size(), 2u);
    const auto first = definitions.begin();
    const auto second = std::next(first);
    // The first keeps the read it reached before the second closed it.
    EXPECT_EQ(containers_of(first->second), (std::vector<std::string>{"x"}));
    EXPECT_EQ(first->second.size(), 1u);
    EXPECT_TRUE(second->second.contains(read(after, "x")));
    EXPECT_FALSE(first->second.contains(read(after, "x")));
    EXPECT_EQ(analysis.defined_by(*read(after, "x")).size(), 1u);
    // A read no definition reaches is absent from defined_by.
    EXPECT_FALSE(analysis.defined_by("y").contains(read(block, "y")));
    EXPECT_TRUE(analysis.definitions("nothing").empty());
}

// A loop whose condition reads no symbol may run no iteration: the write before it still
// reaches the read after it, as with a condition over the variable.
TEST_F(DependenceTest, ConditionWithoutSymbolsKeepsTheEarlierWrite) {
    for (const symbolic::Condition& condition :
         {symbolic::__false__(), symbolic::Lt(n(3), n(2)), symbolic::Lt(s("i"), n(0))}) {
        SCOPED_TRACE(symcore::str(*condition));
        DependenceFixture f;
        scf::Block& before = f.copy(f.root, "x", "B[0]");
        auto& loop = f.builder.add_for(f.root, s("i"), condition, n(0),
                                       symbolic::add(s("i"), symbolic::one()));
        scf::Block& body = f.copy(loop.root(), "x", "B[1]");
        scf::Block& after = f.copy(f.root, "A[0]", "x");
        for (DataDependencyAnalysis* analysis : {&f.approximate(), &f.precise()}) {
            EXPECT_TRUE(f.reaches(*analysis, before, after, "x"));
            EXPECT_TRUE(f.reaches(*analysis, body, after, "x"));
        }
    }
}

TEST_F(DependenceTest, ArrayWritesByMode) {
    auto& loop = this->loop(root, "i", "N");
    scf::Block& zero = copy(loop.root(), "A[0]", "x");
    scf::Block& one = copy(loop.root(), "A[1]", "x");
    scf::Block& again = copy(loop.root(), "A[i]", "x");
    scf::Block& same = copy(loop.root(), "A[i]", "y");
    scf::Block& next = copy(loop.root(), "A[i + 1]", "y");
    scf::Block& five = copy(loop.root(), "z", "A[5]");
    // Approximate: nothing closes an array write; every read is reached by every write.
    DataDependencyAnalysis& approx = approximate();
    EXPECT_TRUE(reaches(approx, zero, five, "A"));
    EXPECT_TRUE(reaches(approx, one, five, "A"));
    EXPECT_TRUE(reaches(approx, again, five, "A"));
    // Precise: disjoint writes do not reach; A[i] closes A[i], A[i + 1] does not.
    DataDependencyAnalysis& exact = precise();
    EXPECT_FALSE(reaches(exact, zero, five, "A"));
    EXPECT_FALSE(reaches(exact, one, five, "A"));
    EXPECT_EQ(exact.definitions("A").size(), 5u);
    EXPECT_TRUE(exact.defines(*write(again, "A")).empty());
    EXPECT_TRUE(reaches(exact, same, five, "A"));
    EXPECT_TRUE(reaches(exact, next, five, "A"));
}

TEST_F(DependenceTest, TransitionsBranchesAndReturns) {
    copy(root, "x", "y", {{s("k"), symbolic::parse("k + 1")}});
    DataDependencyAnalysis& analysis = approximate();
    Users& u = users();
    // The transition reads k before writing it; nothing before defines k.
    const auto& transition = root.at(0).second;
    User* k_read = u.get_user("k", &transition, Use::READ);
    User* k_write = u.get_user("k", &transition, Use::WRITE);
    EXPECT_TRUE(analysis.defined_by(*k_read).empty());
    EXPECT_TRUE(analysis.defines(*k_write).empty());
    EXPECT_EQ(error_of([&] { analysis.defines(*k_read); }), "unordered_map::at");
}

TEST_F(DependenceTest, IncompleteIfElseLeavesAPlaceholder) {
    scf::Block& before = copy(root, "x", "y");
    auto& if_else = builder.add_if_else(root);
    scf::Block& inside = copy(builder.add_case(if_else, lt("k", "N")), "x", "z");
    scf::Block& after = copy(root, "y", "x");
    DataDependencyAnalysis& analysis = approximate();
    EXPECT_TRUE(reaches(analysis, before, after, "x"));
    EXPECT_TRUE(reaches(analysis, inside, after, "x"));
    const auto reaching = analysis.defined_by(*read(after, "x"));
    ASSERT_EQ(reaching.size(), 3u);
    int placeholders = 0;
    for (User* definition : reaching) placeholders += analysis.is_undefined_user(*definition);
    EXPECT_EQ(placeholders, 1);
    EXPECT_EQ(analysis.definitions("x").size(), 3u);
}

TEST_F(DependenceTest, CompleteIfElseWhereEveryBranchWrites) {
    scf::Block& before = copy(root, "x", "y");
    scf::Sequence* first;
    scf::Sequence* second;
    complete_branch(root, first, second);
    copy(*first, "x", "z");
    copy(*second, "x", "y");
    scf::Block& after = copy(root, "y", "x");
    DataDependencyAnalysis& analysis = approximate();
    EXPECT_FALSE(reaches(analysis, before, after, "x"));
    EXPECT_EQ(analysis.defined_by(*read(after, "x")).size(), 2u);
}

TEST_F(DependenceTest, ReturnsCloseAndRead) {
    scf::Block& before = copy(root, "x", "y");
    auto& ret = builder.add_return(root, "x");
    // What follows a Return never runs and has no users; the walk stops there.
    copy(root, "z", "x");
    builder.add_block(root, {{s("k"), symbolic::parse("k + 1")}});
    DataDependencyAnalysis& analysis = approximate();
    User* returned = users().get_user("x", &ret, Use::READ);
    EXPECT_TRUE(analysis.defines(*write(before, "x")).contains(returned));
    EXPECT_EQ(analysis.definitions("x").size(), 1u);
    EXPECT_TRUE(analysis.definitions("z").empty());
}

TEST_F(DependenceTest, WhileBodyReadsThePreviousIteration) {
    scf::Block& before = copy(root, "x", "y");
    auto& spin = builder.add_while(root);
    scf::Block& use = copy(spin.root(), "z", "x");
    scf::Block& redefine = copy(spin.root(), "x", "z");
    DataDependencyAnalysis& analysis = approximate();
    EXPECT_TRUE(reaches(analysis, before, use, "x"));
    EXPECT_TRUE(reaches(analysis, redefine, use, "x"));
}

TEST_F(DependenceTest, EmptyFunction) {
    DataDependencyAnalysis& analysis = approximate();
    EXPECT_TRUE(analysis.definitions("x").empty());
    EXPECT_TRUE(analysis.defined_by("x").empty());
}

// ---- Mends of the reaching definitions ----

// The Part let a complete if-else close by container name; only what every branch surely covers
// closes, and only when every path from the earlier definition passes the if-else.
TEST_F(DependenceTest, CompleteIfElseClosesOnlyCoveredDefinitions) {
    {  // approximate: a branch write of an array closes nothing
        DependenceFixture f;
        scf::Block& before = f.copy(f.root, "A[0]", "x");
        scf::Sequence* first;
        scf::Sequence* second;
        f.complete_branch(f.root, first, second);
        f.copy(*first, "A[0]", "y");
        f.copy(*second, "A[0]", "z");
        scf::Block& after = f.copy(f.root, "x", "A[0]");
        EXPECT_TRUE(f.reaches(f.approximate(), before, after, "A"));
    }
    {  // precise: one branch writes other elements
        for (const char* other : {"A[i]", "A[i + 1]"}) {
            DependenceFixture f;
            auto& loop = f.loop(f.root, "i", "N");
            scf::Block& before = f.copy(loop.root(), "A[i]", "x");
            scf::Sequence* first;
            scf::Sequence* second;
            f.complete_branch(loop.root(), first, second);
            f.copy(*first, "A[i]", "y");
            f.copy(*second, other, "z");
            scf::Block& after = f.copy(loop.root(), "x", "A[i]");
            EXPECT_EQ(f.reaches(f.precise(), before, after, "A"), std::string(other) != "A[i]") << other;
        }
    }
    {  // a write inside a nested branch is not on every path
        DependenceFixture f;
        scf::Block& before = f.copy(f.root, "x", "y");
        scf::Sequence* first;
        scf::Sequence* second;
        f.complete_branch(f.root, first, second);
        auto& nested = f.builder.add_if_else(*first);
        f.copy(f.builder.add_case(nested, lt("j", "N")), "x", "z");
        f.copy(*second, "x", "z");
        scf::Block& after = f.copy(f.root, "y", "x");
        EXPECT_TRUE(f.reaches(f.approximate(), before, after, "x"));
    }
    {  // a break between the definition and the if-else
        DependenceFixture f;
        auto& loop = f.loop(f.root, "i", "N");
        scf::Block& before = f.copy(loop.root(), "x", "y");
        auto& jump = f.builder.add_if_else(loop.root());
        f.builder.add_break(f.builder.add_case(jump, lt("j", "N")));
        scf::Sequence* first;
        scf::Sequence* second;
        f.complete_branch(loop.root(), first, second);
        f.copy(*first, "x", "z");
        f.copy(*second, "x", "z");
        scf::Block& after = f.copy(f.root, "y", "x");
        EXPECT_TRUE(f.reaches(f.approximate(), before, after, "x"));
    }
}

// A use that a definition of its region reaches but does not cover still reads what came before.
TEST_F(DependenceTest, ReachedIsNotCovered) {
    scf::Block& five = copy(root, "A[5]", "x");
    auto& if_else = builder.add_if_else(root);
    scf::Sequence& taken = builder.add_case(if_else, lt("k", "N"));
    copy(taken, "A[i]", "y");
    scf::Block& use = copy(taken, "z", "A[5]");
    EXPECT_TRUE(reaches(approximate(), five, use, "A"));
    EXPECT_TRUE(reaches(precise(), five, use, "A"));
}

// Without a post-dominance test the second write of s closed the first, which reaches the read
// after the loop through the break and the next iteration through the continue.
TEST_F(DependenceTest, BreakKeepsEarlierDefinitionOpen) {
    for (bool is_break : {true, false}) {
        SCOPED_TRACE(is_break ? "break" : "continue");
        DependenceFixture f;
        auto& loop = f.loop(f.root, "i", "N");
        scf::Block& top = f.copy(loop.root(), "B[i]", "x");
        scf::Block& first = f.copy(loop.root(), "x", "y");
        auto& jump = f.builder.add_if_else(loop.root());
        scf::Sequence& taken = f.builder.add_case(jump, lt("j", "N"));
        if (is_break) {
            f.builder.add_break(taken);
        } else {
            f.builder.add_continue(taken);
        }
        scf::Block& second = f.copy(loop.root(), "x", "z");
        scf::Block& after = f.copy(f.root, "y", "x");
        DataDependencyAnalysis& analysis = f.approximate();
        EXPECT_TRUE(f.reaches(analysis, first, is_break ? after : top, "x"));
        EXPECT_TRUE(f.reaches(analysis, second, after, "x"));
        // Written in one block, the second write still closes the first.
        DependenceFixture g;
        scf::Block& both = g.builder.add_block(g.root);
        g.copy_into(both, "x", "y");
        g.copy_into(both, "x", "z");
        scf::Block& read = g.copy(g.root, "y", "x");
        EXPECT_EQ(g.approximate().defined_by(*g.read(read, "x")).size(), 1u);
    }
}

// A[k] and A[k] name different elements once k changes between them: the second write does
// not cover the first, and a read of A[k - 1] after both is reached by the first.
TEST_F(DependenceTest, CoverageNeedsFixedSymbols) {
    auto& loop = this->loop(root, "i", "N");
    scf::Block& first = copy(loop.root(), "A[k]", "x", {{s("k"), symbolic::parse("k + 1")}});
    copy(loop.root(), "A[k]", "y");
    scf::Block& use = copy(loop.root(), "z", "A[k - 1]");
    EXPECT_TRUE(reaches(precise(), first, use, "A"));
}

// ---- Loop-carried dependences ----

TEST_F(DependenceTest, CarriedDependenceTable) {
    struct Case {
        const char* name;
        std::function<scf::For&(DependenceFixture&)> build;
        Table precise, approximate;
    };
    const Case cases[] = {
        {"A[i] = A[i]", [](DependenceFixture& f) -> scf::For& {
             auto& l = f.loop(f.root, "i", "N");
             f.copy(l.root(), "A[i]", "A[i]");
             return l;
         }, {}, {{"A", RW}}},
        {"A[i + 1] = A[i]", [](DependenceFixture& f) -> scf::For& {
             auto& l = f.loop(f.root, "i", "N");
             f.copy(l.root(), "A[i + 1]", "A[i]");
             return l;
         }, {{"A", RW}}, {{"A", RW}}},
        {"B[0] every iteration", [](DependenceFixture& f) -> scf::For& {
             auto& l = f.loop(f.root, "i", "N");
             f.copy(l.root(), "B[0]", "A[i]");
             return l;
         }, {{"B", WW}}, {{"B", WW}}},
        {"A[i] written only", [](DependenceFixture& f) -> scf::For& {
             auto& l = f.loop(f.root, "i", "N");
             f.copy(l.root(), "A[i]", "y");
             return l;
         }, {}, {{"A", WW}}},
        {"accumulate into x", [](DependenceFixture& f) -> scf::For& {
             auto& l = f.loop(f.root, "i", "N");
             scf::Block& block = f.builder.add_block(l.root());
             auto& in = f.builder.add_access(block, "x");
             auto& element = f.builder.add_access(block, "A");
             auto& out = f.builder.add_access(block, "x");
             auto& sum = f.builder.add_tasklet(block, data_flow::fp_add, "_out", {"_a", "_b"});
             f.builder.add_computational_memlet(block, in, sum, "_a", {});
             f.builder.add_computational_memlet(block, element, sum, "_b", {s("i")});
             f.builder.add_computational_memlet(block, sum, "_out", out, {});
             return l;
         }, {{"x", RW}}, {{"x", RW}}},
        // Iteration i reads A[i], which iteration i - 1 wrote with A[i + 1] = 5; the later
        // A[i] = 7 does not cover that write.
        {"B[i] = A[i]; A[i + 1] = 5; A[i] = 7", [](DependenceFixture& f) -> scf::For& {
             auto& l = f.loop(f.root, "i", "N");
             f.copy(l.root(), "B[i]", "A[i]");
             f.copy(l.root(), "A[i + 1]", "x");
             f.copy(l.root(), "A[i]", "y");
             return l;
         }, {{"A", RW}}, {{"A", RW}, {"B", WW}}},
        // Iteration i reads what iteration i + 1 writes; the read is reached, not covered.
        {"two-block anti-dependence", [](DependenceFixture& f) -> scf::For& {
             auto& l = f.loop(f.root, "i", "N");
             f.copy(l.root(), "A[i]", "x");
             f.copy(l.root(), "B[i]", "A[i + 1]");
             return l;
         }, {{"A", RW}}, {{"A", RW}, {"B", WW}}},
        {"A[2i] = A[i + 10]", [](DependenceFixture& f) -> scf::For& {
             auto& l = f.loop(f.root, "i", "N");
             f.copy(l.root(), "A[2*i]", "A[i + 10]");
             return l;
         }, {{"A", RW}}, {{"A", RW}}},
        // Rows of unknown length N may overlap.
        {"flattened N*i + j, j < 100", [](DependenceFixture& f) -> scf::For& {
             auto& l = f.loop(f.root, "i", "N");
             auto& inner = f.loop(l.root(), "j", "100");
             f.copy(inner.root(), "A[N*i + j]", "y");
             return l;
         }, {{"A", WW}, {"j", WW}}, {{"A", WW}, {"j", WW}}},
        // Rows of length M: j < M keeps them apart, though only inside the inner loop.
        {"flattened M*i + j, j < M", [](DependenceFixture& f) -> scf::For& {
             f.size("M");
             auto& l = f.loop(f.root, "i", "N");
             auto& inner = f.loop(l.root(), "j", "M");
             f.copy(inner.root(), "A[M*i + j]", "y");
             return l;
         }, {{"j", WW}}, {{"A", WW}, {"j", WW}}},
        // Loops alike side by side: each row is written and read within its iteration.
        {"rows alike", [](DependenceFixture& f) -> scf::For& {
             f.size("M");
             auto& l = f.loop(f.root, "i", "N");
             for (const char* target : {"A[M*i + j]", "A[M*i + j]", "x"}) {
                 auto& inner = f.loop(l.root(), "j", "M");
                 f.copy(inner.root(), target, target[0] == 'x' ? "A[M*i + j]" : "y");
             }
             return l;
         }, {{"j", WW}, {"x", WW}}, {{"A", RW}, {"j", WW}, {"x", WW}}},
        // The same index under another bound reads one element past its row, which the next
        // iteration writes.
        {"rows alike, then one past the row", [](DependenceFixture& f) -> scf::For& {
             f.size("M");
             auto& l = f.loop(f.root, "i", "N");
             for (const char* bound : {"M", "M", "M + 1"}) {
                 auto& inner = f.loop(l.root(), "j", bound);
                 if (bound[1] == '\0') {
                     f.copy(inner.root(), "A[M*i + j]", "y");
                 } else {
                     f.copy(inner.root(), "x", "A[M*i + j]");
                 }
             }
             return l;
         }, {{"A", RW}, {"j", WW}, {"x", WW}}, {{"A", RW}, {"j", WW}, {"x", WW}}},
        // k changes in the outer body, so A[i + k] may repeat across iterations of i.
        {"outer-varying symbol", [](DependenceFixture& f) -> scf::For& {
             auto& l = f.loop(f.root, "i", "N");
             f.builder.add_block(l.root(), {{s("k"), symbolic::parse("N - 2*i")}});
             auto& inner = f.loop(l.root(), "j", "N");
             f.copy(inner.root(), "A[i + k]", "y");
             return l;
         }, {{"A", WW}, {"j", WW}, {"k", WW}}, {{"A", WW}, {"j", WW}, {"k", WW}}},
        // The body changes the bound the condition reads again after every iteration.
        {"body writes the bound", [](DependenceFixture& f) -> scf::For& {
             auto& l = f.loop(f.root, "i", "N");
             f.copy(l.root(), "A[i]", "y", {{s("N"), symbolic::parse("j")}});
             return l;
         }, {{"N", RW}}, {{"A", WW}, {"N", RW}}},
        // An iteration that returns has still written: iteration i + 1 overwrites what i reads.
        {"write before a return", [](DependenceFixture& f) -> scf::For& {
             auto& l = f.loop(f.root, "i", "N");
             f.copy(l.root(), "B[i]", "A[i + 2]");
             auto& branch = f.builder.add_if_else(l.root());
             scf::Sequence& taken = f.builder.add_case(branch, lt("k", "N"));
             f.copy(taken, "A[i + 1]", "x");
             f.builder.add_return(taken, "");
             return l;
         }, {{"A", RW}}, {{"A", RW}, {"B", WW}}},
        // The write covers the read of the next block: nothing reaches it from another iteration.
        {"A[i] written, then read in the next block", [](DependenceFixture& f) -> scf::For& {
             auto& l = f.loop(f.root, "i", "N");
             f.copy(l.root(), "A[i]", "x");
             f.copy(l.root(), "B[i]", "A[i]");
             return l;
         }, {}, {{"A", WW}, {"B", WW}}},
        // Written in an inner loop, which may not run: the read after it may see the value
        // of an earlier iteration.
        {"write in an inner loop, read after it", [](DependenceFixture& f) -> scf::For& {
             auto& l = f.loop(f.root, "i", "N");
             auto& inner = f.loop(l.root(), "j", "N");
             f.copy(inner.root(), "x", "A[j]");
             f.copy(l.root(), "B[i]", "x");
             return l;
         }, {{"j", WW}, {"x", RW}}, {{"B", WW}, {"j", WW}, {"x", RW}}},
        {"empty body", [](DependenceFixture& f) -> scf::For& { return f.loop(f.root, "i", "N"); }, {}, {}},
        // Not monotonic: the precise instance falls back to the approximate form.
        {"falling update", [](DependenceFixture& f) -> scf::For& {
             auto& l = f.loop(f.root, "i", lt("0", "i"), "N", "i - 1");
             f.copy(l.root(), "A[i]", "y");
             return l;
         }, {{"A", WW}}, {{"A", WW}}},
        // A step of either sign is not monotonic either.
        {"step of either sign", [](DependenceFixture& f) -> scf::For& {
             auto& l = f.loop(f.root, "i", either_sign_condition(s("i"), s("N"), s("k")), "0", "i + k");
             f.copy(l.root(), "A[i]", "y");
             return l;
         }, {{"A", WW}}, {{"A", WW}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DependenceFixture f;
        scf::For& loop = c.build(f);
        EXPECT_EQ(f.precise_table(loop), c.precise);
        EXPECT_EQ(f.loops_alone_table(loop), c.precise);
        EXPECT_EQ(f.approximate_table(loop), c.approximate);
    }
}

// A write through p is tested against the accesses of what p may point into; where both lie in
// one base at known starts they are compared there.
TEST_F(DependenceTest, AccessesThroughPointerCopies) {
    struct Case {
        const char* name;
        std::function<scf::For&(DependenceFixture&)> build;
        Table precise, approximate;
    };
    // p = &source[offset].
    const auto point = [](DependenceFixture& f, scf::Sequence& parent, const char* source,
                          const char* offset) {
        scf::Block& block = f.builder.add_block(parent);
        f.builder.add_reference_memlet(block, f.builder.add_access(block, source),
                                       f.builder.add_access(block, "p"), {symbolic::parse(offset)},
                                       types::Pointer(f.f64()));
    };
    const Table carried{{"A", RW}, {"p", RW}};
    const Case cases[] = {
        {"p = A, p[i + 1] = A[i]", [&](DependenceFixture& f) -> scf::For& {
             point(f, f.root, "A", "0");
             auto& l = f.loop(f.root, "i", "N");
             f.copy(l.root(), "p[i + 1]", "A[i]");
             return l;
         }, carried, carried},
        {"p = A or B, p[i] = B[i]", [&](DependenceFixture& f) -> scf::For& {
             scf::Sequence *first, *second;
             f.complete_branch(f.root, first, second);
             point(f, *first, "A", "0");
             point(f, *second, "B", "0");
             auto& l = f.loop(f.root, "i", "N");
             f.copy(l.root(), "p[i]", "B[i]");
             return l;
         }, {{"B", RW}, {"p", RW}}, {{"B", RW}, {"p", RW}}},
        {"p = &A[1], p[i] = A[i]", [&](DependenceFixture& f) -> scf::For& {
             point(f, f.root, "A", "1");
             auto& l = f.loop(f.root, "i", "N");
             f.copy(l.root(), "p[i]", "A[i]");
             return l;
         }, carried, carried},
        {"p = &A[N], p[i] = A[i], i < N: apart", [&](DependenceFixture& f) -> scf::For& {
             point(f, f.root, "A", "N");
             auto& l = f.loop(f.root, "i", "N");
             f.copy(l.root(), "p[i]", "A[i]");
             return l;
         }, {}, carried},
        {"p = *q, p[i] = A[i]", [&](DependenceFixture& f) -> scf::For& {
             f.builder.add_container("q", types::Pointer(types::Pointer(f.f64())), true);
             scf::Block& load = f.builder.add_block(f.root);
             f.builder.add_dereference_memlet(load, f.builder.add_access(load, "q"),
                                              f.builder.add_access(load, "p"), true,
                                              types::Pointer(types::Pointer(f.f64())));
             auto& l = f.loop(f.root, "i", "N");
             f.copy(l.root(), "p[i]", "A[i + 1]");
             return l;
         }, carried, carried},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DependenceFixture f;
        scf::For& loop = c.build(f);
        EXPECT_EQ(f.precise_table(loop), c.precise);
        EXPECT_EQ(f.loops_alone_table(loop), c.precise);
        EXPECT_EQ(f.approximate_table(loop), c.approximate);
    }
}

TEST_F(DependenceTest, NestedLoops) {
    size("M");
    array("E", {"N", "M"});
    auto& outer = loop(root, "i", "N");
    auto& inner = loop(outer.root(), "j", "M");
    copy_at(inner.root(), "E", {"i", "j"}, "E", {"i", "j"});
    scf::Block& use = copy(inner.root(), "x", "A[i]");
    DataDependencyAnalysis& analysis = precise();
    // E[i][j] ties no two iterations of either loop; the inner header and x are written anew.
    EXPECT_EQ(table(analysis, outer), (Table{{"j", WW}, {"x", WW}}));
    EXPECT_EQ(table(analysis, inner), (Table{{"x", WW}}));
    // The use of i in the inner body is reached by both definitions of the outer header.
    const auto reaching = analysis.defined_by(*users().get_user("i", &*use.dataflow().edges().begin(), Use::READ));
    EXPECT_EQ(reaching.size(), 2u);
}

TEST_F(DependenceTest, EveryStructuredLoopGetsATable) {
    auto& spin = builder.add_while(root);
    auto& in_while = loop(spin.root(), "i", "N");
    auto& if_else = builder.add_if_else(root);
    auto& in_branch = loop(builder.add_case(if_else, lt("k", "N")), "j", "N");
    copy(in_branch.root(), "B[0]", "x");
    auto& ret = builder.add_return(root, "");
    (void)ret;
    auto& after_return = loop(root, "k", "N");
    DataDependencyAnalysis& analysis = approximate();
    EXPECT_TRUE(analysis.available(in_while));
    EXPECT_TRUE(analysis.dependencies(in_while).empty());
    EXPECT_EQ(table(analysis, in_branch), (Table{{"B", WW}}));
    EXPECT_FALSE(analysis.available(after_return));
    EXPECT_EQ(error_of([&] { analysis.dependencies(after_return); }), "unordered_map::at");
}

}  // namespace
}  // namespace velk
