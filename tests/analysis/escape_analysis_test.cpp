#include <gtest/gtest.h>

#include <set>
#include <string>

#include "analysis/analysis_fixture.h"
#include "analysis/escape_analysis.h"
#include "library_nodes/stdlib/malloc_node.h"

namespace velk {
namespace {

using analysis::EscapeAnalysis;
using analysis::Use;
using namespace test_support;

// Besides the fixture's containers: transient pointers t and u to double.
struct EscapeAnalysisTest : AnalysisFixture, ::testing::Test {
    analysis::AnalysisManager manager{function};

    EscapeAnalysisTest() {
        builder.add_container("t", types::Pointer(f64()));
        builder.add_container("u", types::Pointer(f64()));
    }

    // container = malloc(8 * N) in a block of its own.
    scf::Block& allocate(scf::Sequence& parent, const std::string& container) {
        scf::Block& block = builder.add_block(parent);
        auto& node = builder.add_library_node<stdlib::MallocNode>(
            block, DebugInfo{}, symbolic::mul(n(8), s("N")));
        builder.add_computational_memlet(block, node, "_ret", builder.add_access(block, container),
                                         {}, types::Pointer(f64()));
        return block;
    }
    scf::For& add_loop(scf::Sequence& parent, const std::string& indvar = "i") {
        return builder.add_for(parent, s(indvar), symbolic::Lt(s(indvar), s("N")), n(0),
                               symbolic::add(s(indvar), symbolic::one()));
    }
    EscapeAnalysis& escapes() { return manager.get<EscapeAnalysis>(); }
    analysis::Users& users() { return manager.get<analysis::Users>(); }
};

TEST_F(EscapeAnalysisTest, FunctionWithoutAllocations) {
    copy(root, "A[0]", "x");
    EscapeAnalysis& analysis = escapes();
    for (const char* name : {"A", "x", "p", "missing"}) {
        EXPECT_FALSE(analysis.is_malloc_allocation(name));
        EXPECT_FALSE(analysis.escapes(name));
        EXPECT_EQ(analysis.last_use(name), nullptr);
        EXPECT_EQ(analysis.malloc_block(name), nullptr);
    }
    EXPECT_TRUE(analysis.non_escaping_allocations().empty());
}

TEST_F(EscapeAnalysisTest, LocalAllocationEndsAtItsFinalRead) {
    scf::Block& allocation = allocate(root, "p");
    copy(root, "p[0]", "x");
    scf::Block& final_read = copy(root, "y", "p[0]");
    copy(root, "z", "y");
    EscapeAnalysis& analysis = escapes();
    EXPECT_TRUE(analysis.is_malloc_allocation("p"));
    EXPECT_FALSE(analysis.escapes("p"));
    EXPECT_EQ(analysis.malloc_block("p"), &allocation);
    EXPECT_EQ(analysis.last_use("p"), access_user(users(), final_read, "p", Use::READ));
    EXPECT_EQ(analysis.non_escaping_allocations(), std::set<std::string>{"p"});
}

TEST_F(EscapeAnalysisTest, ReturnedViewedAndArgumentAllocationsEscape) {
    builder.add_container("arg", types::Pointer(f64()), true);
    allocate(root, "p");  // returned
    allocate(root, "t");  // its element's address is taken
    allocate(root, "arg");
    allocate(root, "u");  // stays local
    scf::Block& view = builder.add_block(root);
    builder.add_reference_memlet(view, builder.add_access(view, "t"),
                                 builder.add_access(view, "B"), {n(1)}, types::Pointer(f64()));
    copy(root, "u[0]", "x");
    builder.add_return(root, "p");
    EscapeAnalysis& analysis = escapes();
    for (const char* name : {"p", "t", "arg"}) {
        EXPECT_TRUE(analysis.is_malloc_allocation(name)) << name;
        EXPECT_TRUE(analysis.escapes(name)) << name;
        EXPECT_EQ(analysis.last_use(name), nullptr) << name;
    }
    EXPECT_FALSE(analysis.escapes("u"));
    EXPECT_EQ(analysis.non_escaping_allocations(), std::set<std::string>{"u"});
}

TEST_F(EscapeAnalysisTest, AllocationInsideALoop) {
    auto& loop = add_loop(root);
    scf::Block& allocation = allocate(loop.root(), "p");
    auto& other = add_loop(root, "j");
    allocate(other.root(), "t");
    copy(other.root(), "x", "t[0]");
    copy(root, "p[0]", "x");       // outside p's loop: not searched, but it follows
    EscapeAnalysis& analysis = escapes();
    EXPECT_EQ(analysis.malloc_block("p"), &allocation);
    // Each iteration's allocation of t is followed by the read of the same iteration and the
    // read by the next iteration's allocation: no use of t is its last.
    EXPECT_EQ(analysis.last_use("t"), nullptr);
    // p's only use in its loop is the allocation, but the write after the loop follows it.
    EXPECT_EQ(analysis.last_use("p"), nullptr);
}

TEST_F(EscapeAnalysisTest, SingleUseInALoopIsItsLast) {
    auto& loop = add_loop(root);
    scf::Block& allocation = allocate(loop.root(), "p");
    EXPECT_EQ(escapes().last_use("p"), access_user(users(), allocation, "p", Use::WRITE));
}

TEST_F(EscapeAnalysisTest, UsesOutsideLoopsBeforeOthers) {
    // p: used outside loops, then in a loop, then outside again: the last outside use.
    allocate(root, "p");
    copy(root, "p[0]", "x");
    auto& loop = add_loop(root);
    copy(loop.root(), "y", "p[i]");
    scf::Block& after = copy(root, "z", "p[1]");
    EXPECT_EQ(escapes().last_use("p"), access_user(users(), after, "p", Use::READ));
}

TEST_F(EscapeAnalysisTest, ALaterLoopUseKeepsTheLastUse) {
    // The outside use is followed by the loop's: it is not the last use; the loop's single use
    // of p is, since nothing follows it but itself in later iterations.
    allocate(root, "p");
    copy(root, "p[0]", "x");
    auto& loop = add_loop(root);
    scf::Block& in_loop = copy(loop.root(), "y", "p[i]");
    EXPECT_EQ(escapes().last_use("p"), access_user(users(), in_loop, "p", Use::READ));
}

TEST_F(EscapeAnalysisTest, AnEarlierLoopDoesNotHideALaterOne) {
    // The first loop's use is followed by the second loop's, so it is not the last use.
    allocate(root, "p");
    auto& first = add_loop(root);
    copy(first.root(), "p[i]", "x");
    auto& second = add_loop(root, "j");
    copy(second.root(), "y", "p[j]");
    EXPECT_EQ(escapes().last_use("p"), nullptr);  // the second loop is not searched
}

TEST_F(EscapeAnalysisTest, TheLaterOfTwoAllocationsKeepsTheBlock) {
    allocate(root, "p");
    auto& if_else = builder.add_if_else(root);
    scf::Sequence& branch = builder.add_case(if_else, symbolic::Lt(s("N"), n(2)));
    scf::Block& later = allocate(branch, "p");
    copy(root, "x", "p[0]");
    EXPECT_EQ(escapes().malloc_block("p"), &later);
}

}  // namespace
}  // namespace velk
