/*
 * Builds small functions out of loops and single-assignment blocks, then checks what
 * MemAccessRanges reports for each container: whether it was read or written, whether its range is
 * undefined, and a symbolic lower and upper bound per dimension. The tests lay out their accesses
 * through the fixture's helpers and then fetch the analysis from the manager. A plain get(name)
 * asks about the whole function, while get(name, region, names) asks about one region and a chosen
 * set of containers. Bounds are inclusive, and a null bound means that side is unknown.
 */
#include <gtest/gtest.h>

#include <string>
#include <unordered_set>

#include "analysis/analysis_fixture.h"
#include "analysis/mem_access_ranges.h"
#include "library_nodes/stdlib/memcpy_node.h"
#include "types/array.h"

namespace velk {
namespace {

using analysis::MemAccessRange;
using analysis::MemAccessRanges;
using namespace test_support;

// Besides the fixture's containers: M, an argument pointer to rows of four doubles; C, a
// transient pointer to double.
struct MemAccessRangesTest : AnalysisFixture, ::testing::Test {
    // The fixture base is constructed before this member, so function already exists when the
    // manager takes it.
    analysis::AnalysisManager manager{function};

    // Runs before each test body, so M and C are declared by the time any block accesses them.
    MemAccessRangesTest() {
        builder.add_container("M", types::Pointer(types::Array(f64(), n(4))), true);
        builder.add_container("C", types::Pointer(f64()));
    }

    // With the defaults this is i from 0 while i < N in steps of one, so an access at i spans 0 to
    // N - 1.
    scf::For& add_loop(scf::Sequence& parent, const std::string& indvar = "i",
                       const symbolic::Expression& bound = s("N")) {
        return builder.add_for(parent, s(indvar), symbolic::Lt(s(indvar), bound), n(0),
                               symbolic::add(s(indvar), symbolic::one()));
    }
    // x = container[subset]
    scf::Block& read(scf::Sequence& parent, const std::string& container,
                     const symbolic::Subset& subset) {
        // The value flows from the container through an assign tasklet into x. As x is a scalar
        // its memlet has an empty subset, and only the container's side carries indices.
        scf::Block& block = builder.add_block(parent);
        auto& in = builder.add_access(block, container);
        auto& tasklet = builder.add_tasklet(block, data_flow::assign, "_out", {"_in"});
        builder.add_computational_memlet(block, in, tasklet, "_in", subset);
        builder.add_computational_memlet(block, tasklet, "_out", builder.add_access(block, "x"),
                                         {});
        return block;
    }
    // container[subset] = x
    scf::Block& write(scf::Sequence& parent, const std::string& container,
                      const symbolic::Subset& subset, const types::IType* base = nullptr) {
        scf::Block& block = builder.add_block(parent);
        auto& in = builder.add_access(block, "x");
        auto& tasklet = builder.add_tasklet(block, data_flow::assign, "_out", {"_in"});
        builder.add_computational_memlet(block, in, tasklet, "_in", {});
        auto& out = builder.add_access(block, container);
        // A base type matters when the subset stops short of an element: the row write to M passes
        // M's declared type, because its single index selects four doubles rather than one.
        if (base) {
            builder.add_computational_memlet(block, tasklet, "_out", out, subset, *base);
        } else {
            builder.add_computational_memlet(block, tasklet, "_out", out, subset);
        }
        return block;
    }
    // Call this once the accesses under test are in place, since the analysis describes the
    // function as it was when computed.
    MemAccessRanges& ranges() { return manager.get<MemAccessRanges>(); }

    // Checks one dimension by symbolic equality. The ASSERT lines guard the indexing and the
    // dereferences after them, but a fatal failure returns from this helper only, and the calling
    // test carries on.
    static void expect_dim(const MemAccessRange& range, std::size_t dim,
                           const symbolic::Expression& lower, const symbolic::Expression& upper) {
        ASSERT_LT(dim, range.dims().size());
        const auto& [lo, hi] = range.dims()[dim];
        ASSERT_FALSE(lo.is_null());
        ASSERT_FALSE(hi.is_null());
        EXPECT_TRUE(symbolic::eq(lo, lower)) << range.get_name() << ": " << lo->__str__();
        EXPECT_TRUE(symbolic::eq(hi, upper)) << range.get_name() << ": " << hi->__str__();
    }
};

TEST_F(MemAccessRangesTest, ReadsAndWritesOverALoop) {
    auto& loop = add_loop(root);
    read(loop.root(), "A", {s("i")});
    read(loop.root(), "B", {s("i")});
    write(loop.root(), "B", {symbolic::add(s("i"), n(1))});
    MemAccessRanges& analysis = ranges();

    const MemAccessRange* a = analysis.get("A");
    ASSERT_NE(a, nullptr);
    EXPECT_TRUE(a->saw_read());
    EXPECT_FALSE(a->saw_write());
    EXPECT_FALSE(a->is_undefined());
    ASSERT_EQ(a->dims().size(), 1u);
    expect_dim(*a, 0, n(0), symbolic::sub(s("N"), n(1)));

    const MemAccessRange* b = analysis.get("B");
    ASSERT_NE(b, nullptr);
    EXPECT_TRUE(b->saw_read());
    EXPECT_TRUE(b->saw_write());
    EXPECT_FALSE(b->is_undefined());
    // The read covers 0 to N - 1 and the write at i + 1 covers 1 to N. Merging takes the smaller
    // lower bound, 0, and the larger upper bound, so one range serves both kinds of access.
    expect_dim(*b, 0, n(0), symbolic::max(symbolic::sub(s("N"), n(1)), s("N")));
}

TEST_F(MemAccessRangesTest, ShorterSubsetsBoundTheirLeadingDimensions) {
    auto& loop = add_loop(root);
    auto& inner = add_loop(loop.root(), "j", n(4));
    read(inner.root(), "M", {s("i"), s("j")});
    write(root, "M", {n(2)}, &function.type("M"));  // a whole row
    const MemAccessRange* m = ranges().get("M");
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(m->dims().size(), 2u);
    // The read contributes 0 to N - 1 and the row write contributes 2 to 2. Which upper bound is
    // larger depends on N (N = 2 gives 2, N = 10 gives 9), so the maximum stays symbolic.
    expect_dim(*m, 0, n(0), symbolic::max(symbolic::sub(s("N"), n(1)), n(2)));
    // The row write has no second index and adds nothing here, so 0 to 3 comes from j < 4 alone.
    expect_dim(*m, 1, n(0), n(3));
}

TEST_F(MemAccessRangesTest, ContainersWithoutIndexedAccessesHaveNoRange) {
    auto& loop = add_loop(root);
    copy(loop.root(), "x", "y");  // scalars only
    scf::Block& block = builder.add_block(root);
    builder.add_library_node<SizedLibraryNode>(block, DebugInfo{}, symbolic::SymbolSet{s("B")});
    MemAccessRanges& analysis = ranges();
    EXPECT_EQ(analysis.get("B"), nullptr);  // only a library node's symbol
    EXPECT_EQ(analysis.get("A"), nullptr);  // not used at all
    // Naming the scalars explicitly for a region does not help: they are accessed without indices,
    // so there is no dimension to bound.
    EXPECT_EQ(analysis.get("x", root, {"x", "y"}), nullptr);
    // The whole-function run covers non-scalar arguments and externals only.
    read(root, "C", {n(0)});
    EXPECT_EQ(analysis.get("C"), nullptr);
}

TEST_F(MemAccessRangesTest, ViewsAndMovesLeaveTheRangeUndefined) {
    auto& loop = add_loop(root);
    read(loop.root(), "A", {s("i")});
    read(loop.root(), "B", {s("i")});
    // Once p holds an address inside A, elements of A can be reached without an access that names
    // A, so the indexed reads no longer tell the full story.
    scf::Block& bind = builder.add_block(root);  // p = &A[0]
    builder.add_reference_memlet(bind, builder.add_access(bind, "A"), builder.add_access(bind, "p"),
                                 {n(0)}, types::Pointer(f64()));
    // Here B is the destination: the pointer itself changes, so the same index on B can mean
    // different memory before and after this block.
    scf::Block& rebind = builder.add_block(root);  // B = &C[1]
    builder.add_reference_memlet(rebind, builder.add_access(rebind, "C"),
                                 builder.add_access(rebind, "B"), {n(1)}, types::Pointer(f64()));
    MemAccessRanges& analysis = ranges();
    for (const char* name : {"A", "B"}) {
        const MemAccessRange* range = analysis.get(name);
        ASSERT_NE(range, nullptr) << name;
        EXPECT_TRUE(range->is_undefined()) << name;
        // Undefined does not erase the bounds. They still describe the indexed reads, so a caller
        // has to look at the flag before relying on them.
        expect_dim(*range, 0, n(0), symbolic::sub(s("N"), n(1)));
    }
}

TEST_F(MemAccessRangesTest, WholeContainerUsesLeaveTheRangeUndefined) {
    auto& loop = add_loop(root);
    read(loop.root(), "A", {s("i")});
    write(loop.root(), "B", {s("i")});
    // memcpy(B, A, 8 * N): both pass whole, without indices.
    scf::Block& block = builder.add_block(root);
    auto& node = builder.add_library_node<stdlib::MemcpyNode>(block, DebugInfo{},
                                                              symbolic::mul(n(8), s("N")));
    // The empty subset on a pointer passes the pointer itself, so no index shows which elements
    // the node touches.
    builder.add_computational_memlet(block, builder.add_access(block, "A"), node, "_src", {},
                                     types::Pointer(f64()));
    builder.add_computational_memlet(block, node, "_dst", builder.add_access(block, "B"), {},
                                     types::Pointer(f64()));
    MemAccessRanges& analysis = ranges();
    for (const char* name : {"A", "B"}) {
        const MemAccessRange* range = analysis.get(name);
        ASSERT_NE(range, nullptr) << name;
        EXPECT_TRUE(range->is_undefined()) << name;
    }
    // In the loop alone both are indexed only.
    for (const char* name : {"A", "B"}) {
        // The memcpy block sits outside the loop, so a run restricted to the loop does not meet it
        // and the flag stays clear.
        const MemAccessRange* range = analysis.get(name, loop, {"A", "B"});
        ASSERT_NE(range, nullptr) << name;
        EXPECT_FALSE(range->is_undefined()) << name;
    }
}

TEST_F(MemAccessRangesTest, BoundsOfSymbolsWrittenInTheRegionAreUnknown) {
    // k counts up inside the loop: no tight bound, and written, so no parameter.
    auto& loop = add_loop(root);
    read(loop.root(), "A", {s("k")});
    copy(loop.root(), "y", "z", {{s("k"), symbolic::add(s("k"), n(1))}});
    read(loop.root(), "B", {symbolic::add(s("i"), s("N"))});  // N is a parameter
    MemAccessRanges& analysis = ranges();
    const MemAccessRange* a = analysis.get("A");
    ASSERT_NE(a, nullptr);
    EXPECT_TRUE(a->is_undefined());
    // The dimension is still listed, with null on both sides, so code that reads dims() must test
    // each bound before using it.
    EXPECT_TRUE(a->dims()[0].first.is_null());
    EXPECT_TRUE(a->dims()[0].second.is_null());
    const MemAccessRange* b = analysis.get("B");
    ASSERT_NE(b, nullptr);
    EXPECT_FALSE(b->is_undefined());
    // With i from 0 to N - 1, the index i + N runs from N to 2N - 1; for N = 10 that is 10 to 19.
    expect_dim(*b, 0, s("N"), symbolic::sub(symbolic::mul(n(2), s("N")), n(1)));
    // Inside the body i is no longer written: it stays as itself.
    const MemAccessRange* in_body = analysis.get("B", loop.root(), {"B"});
    ASSERT_NE(in_body, nullptr);
    // Both bounds are the same expression, since one pass through the body touches exactly one
    // element of B.
    expect_dim(*in_body, 0, symbolic::add(s("i"), s("N")), symbolic::add(s("i"), s("N")));
}

TEST_F(MemAccessRangesTest, InfiniteBoundsAreUnknown) {
    // A loop without an upper bound in its condition.
    auto& loop = builder.add_for(root, s("i"), symbolic::Ne(s("i"), s("N")), n(0),
                                 symbolic::add(s("i"), symbolic::one()));
    read(loop.root(), "A", {s("i")});
    const MemAccessRange* a = ranges().get("A");
    ASSERT_NE(a, nullptr);
    // One unknown side is enough to make the whole range undefined, even though the lower bound of
    // 0 is known.
    EXPECT_TRUE(a->is_undefined());
    EXPECT_TRUE(symbolic::eq(a->dims()[0].first, n(0)));
    EXPECT_TRUE(a->dims()[0].second.is_null());
}

TEST_F(MemAccessRangesTest, ARegionKeepsOnlyItsLastComputation) {
    auto& loop = add_loop(root);
    read(loop.root(), "A", {s("i")});
    read(loop.root(), "B", {s("i")});
    MemAccessRanges& analysis = ranges();
    ASSERT_NE(analysis.get("A", loop, {"A", "B"}), nullptr);
    // stored looks up what an earlier get left for the region, so it shows whether B was part of
    // the last computation there.
    EXPECT_NE(analysis.stored("B", loop), nullptr);
    ASSERT_NE(analysis.get("A", loop, {"A"}), nullptr);
    // The second request named only A, and its result replaced the loop's earlier one instead of
    // being merged into it, so B is gone for this region.
    EXPECT_EQ(analysis.stored("B", loop), nullptr);
    // The whole-function results stay.
    EXPECT_NE(analysis.get("B"), nullptr);
}

}  // namespace
}  // namespace velk
