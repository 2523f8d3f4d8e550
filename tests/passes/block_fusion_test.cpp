#include "passes/block_fusion.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "library_nodes/stdlib/memset_node.h"
#include "pass_fixture.h"
#include "passes/pipeline.h"
#include "support/differential_test.h"

namespace velk::test_support {
namespace {

using passes::BlockFusion;
using passes::VisitorPass;

// void f(double* A, int64 n) with double locals x, y, z, w, u, int64 locals i, k and a double
// pointer p.
struct Fixture : PassFixture {
    Fixture() {
        arg("A", ptr(f64()));
        arg("n", i64());
        for (const char* name : {"x", "y", "z", "w", "u"}) local(name, f64());
        local("i", i64());
        local("k", i64());
        local("p", ptr(f64()));
    }
    // A block of its own holding each out = code(ins), in order.
    struct Statement {
        std::string out;
        df::TaskletCode code;
        std::vector<std::string> ins;
    };
    scf::Block& statements(const std::vector<Statement>& list,
                           const scf::Assignments& assignments = {}) {
        scf::Block& block = b.add_block(root, assignments);
        for (const Statement& s : list) compute_in(block, s.out, s.code, s.ins);
        return block;
    }
};

// The access nodes of the first block naming a container or literal.
std::size_t nodes_named(const scf::Sequence& root, const std::string& name) {
    const auto& block = dynamic_cast<const scf::Block&>(root.at(0).first);
    std::size_t count = 0;
    for (const df::AccessNode* node : block.dataflow().data_nodes()) {
        if (node->data() == name) ++count;
    }
    return count;
}

struct Case {
    const char* name;
    std::function<void(Fixture&)> build;
    std::string after;
    bool applied;
};

TEST(BlockFusionTest, FusesWhatRunsTheSameInOneGraph) {
    const std::vector<Case> cases = {
        {"a lone block", [](Fixture& t) { t.assign(t.root, "A[0]", "1"); }, "[BA]", false},
        {"two empty blocks: the second's assignments follow the first",
         [](Fixture& t) {
             t.b.add_block(t.root);
             t.b.add_block(t.root, {{sym("i"), num(1)}});
             t.assign(t.b.add_sequence(t.root), "A[i]", "2");
         },
         "[b {i = 1}, [BA]]", true},
        {"three blocks into one in a single visit",
         [](Fixture& t) {
             t.compute(t.root, "x", df::fp_mul, {"A[0]", "2"});
             t.compute(t.root, "y", df::fp_add, {"x", "1"});
             t.assign(t.root, "A[1]", "y");
         },
         "[BxyA]", true},
        {"an assignment between the blocks keeps them apart",
         [](Fixture& t) {
             t.assign(t.root, "x", "A[0]", {{sym("i"), num(1)}});
             t.assign(t.root, "A[i]", "x");
         },
         "[Bx {i = 1}, BA]", false},
        {"the fused block carries the second's assignments and stops there",
         [](Fixture& t) {
             t.assign(t.root, "x", "A[0]");
             t.assign(t.root, "A[1]", "x", {{sym("i"), num(2)}});
             t.assign(t.root, "A[i]", "x");
         },
         "[BxA {i = 2}, BA]", true},
        {"a read followed by a write in pieces that share nothing else",
         [](Fixture& t) {
             t.assign(t.root, "x", "A[0]", {{sym("i"), num(0)}});
             t.assign(t.root, "y", "x");
             t.assign(t.root, "x", "3", {{sym("i"), num(1)}});
             t.statements({{"A[1]", df::assign, {"x"}}, {"A[2]", df::assign, {"y"}}});
         },
         "[Bx {i = 0}, By, Bx {i = 1}, BAA]", false},
        {"an index written by one block and used by the other",
         [](Fixture& t) {
             t.assign(t.root, "k", "3");
             t.assign(t.root, "A[k]", "1", {{sym("i"), num(0)}});
             t.assign(t.root, "A[k]", "2");
             t.assign(t.root, "k", "4");
         },
         "[Bk, BA {i = 0}, BA, Bk]", false},
        {"a reference in either block",
         [](Fixture& t) {
             t.assign(t.root, "A[0]", "1");
             auto& block = t.b.add_block(t.root);
             t.b.add_reference_memlet(block, t.b.add_access(block, "A"),
                                      t.b.add_access(block, "p"), {num(1)}, ptr(f64()));
             t.assign(t.root, "A[2]", "3");
         },
         "[BA, Bp, BA]", false},
        {"a library node with a side effect",
         [](Fixture& t) {
             t.assign(t.root, "x", "A[0]");
             auto& block = t.b.add_block(t.root);
             auto& fill = t.b.add_library_node<stdlib::MemsetNode>(block, DebugInfo(), num(0),
                                                                   ex("8 * n"));
             t.b.add_memlet(block, fill, "_ptr", t.b.add_access(block, "A"), "void", {},
                            ptr(f64()));
             t.assign(t.root, "A[1]", "x");
         },
         "[Bx, BA, BA]", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture t;
        c.build(t);
        auto f = t.take();
        auto result = expect_same_results(*f, VisitorPass<BlockFusion>(),
                                          {Argument::array("A", "size + 8")});
        EXPECT_EQ(result.applied, c.applied);
        if (result.rewritten) EXPECT_EQ(shape(result.rewritten->root()), c.after);
    }
}

// x = A[0] + 2; y = x * 2; A[1] = y: the second graph reads x from the first's x node and its
// literal 2 from the first's, so the fused graph is one chain.
TEST(BlockFusionTest, ReadsHangOnTheFirstGraphsLastAccess) {
    Fixture t;
    t.compute(t.root, "x", df::fp_add, {"A[0]", "2"});
    t.compute(t.root, "y", df::fp_mul, {"x", "2"});
    t.assign(t.root, "A[1]", "y");
    auto f = t.take();
    auto result = expect_same_results(*f, VisitorPass<BlockFusion>(),
                                      {Argument::array("A", "size + 2")});
    ASSERT_TRUE(result.applied);
    const scf::Sequence& root = result.rewritten->root();
    EXPECT_EQ(shape(root), "[BxyA]");
    EXPECT_EQ(nodes_named(root, "x"), 1u);
    EXPECT_EQ(nodes_named(root, "y"), 1u);
    EXPECT_EQ(nodes_named(root, "2"), 1u);
    const auto& graph = dynamic_cast<const scf::Block&>(root.at(0).first).dataflow();
    EXPECT_EQ(graph.weakly_connected_components().first, 1u);
}

// x = x + 1 twice: the second write hangs on the first through the merged node, so they fuse.
TEST(BlockFusionTest, WriteAfterWriteThroughTheMergedNodeFuses) {
    Fixture t;
    t.assign(t.root, "x", "A[0]", {{sym("i"), num(0)}});
    t.compute(t.root, "x", df::fp_add, {"x", "1"});
    t.compute(t.root, "x", df::fp_mul, {"x", "3"});
    t.assign(t.root, "A[1]", "x");
    auto f = t.take();
    auto result = expect_same_results(*f, VisitorPass<BlockFusion>(),
                                      {Argument::array("A", "size + 2")});
    EXPECT_TRUE(result.applied);
    EXPECT_EQ(shape(result.rewritten->root()), "[Bx {i = 0}, BxxA]");
}

// z = x, then in one piece w = z + u and x = u * 3: the pieces meet on z, but the write of x
// does not wait for the first block's read of it. Fused, the graph may run x = u * 3 first.
TEST(BlockFusionTest, WriteAfterReadNeedsTheMergedNode) {
    Fixture t;
    t.statements({{"x", df::assign, {"A[0]"}}, {"u", df::assign, {"A[1]"}}},
                 {{sym("i"), num(0)}});
    t.assign(t.root, "z", "x");
    auto& second = t.b.add_block(t.root, {{sym("i"), num(1)}});
    auto& u = t.b.add_access(second, "u");
    auto& sum = t.b.add_tasklet(second, df::fp_add, "_out", {"_in0", "_in1"});
    t.b.add_computational_memlet(second, t.b.add_access(second, "z"), sum, "_in0", {}, f64());
    t.b.add_computational_memlet(second, u, sum, "_in1", {}, f64());
    t.b.add_computational_memlet(second, sum, "_out", t.b.add_access(second, "w"), {}, f64());
    auto& triple = t.b.add_tasklet(second, df::fp_mul, "_out", {"_in0", "_in1"});
    t.b.add_computational_memlet(second, u, triple, "_in0", {}, f64());
    t.b.add_computational_memlet(second, t.b.add_constant(second, "3", f64()), triple, "_in1",
                                 {}, f64());
    t.b.add_computational_memlet(second, triple, "_out", t.b.add_access(second, "x"), {}, f64());
    t.statements({{"A[2]", df::assign, {"w"}}, {"A[3]", df::assign, {"x"}}});
    auto f = t.take();
    auto result = expect_same_results(*f, VisitorPass<BlockFusion>(),
                                      {Argument::array("A", "size + 4")});
    EXPECT_FALSE(result.applied);
}

// p = &A[0]; p[0] = 5; A[2] = A[0] + A[1]: the write through p and the read of A touch the same
// element under two names. Fused, the larger piece (the read) may run first.
TEST(BlockFusionTest, AliasedWriteAndReadStayApart) {
    Fixture t;
    auto& view = t.b.add_block(t.root, {{sym("i"), num(0)}});
    t.b.add_reference_memlet(view, t.b.add_access(view, "A"), t.b.add_access(view, "p"), {num(0)},
                             ptr(f64()));
    t.assign(t.root, "p[0]", "5");
    t.compute(t.root, "A[2]", df::fp_add, {"A[0]", "A[1]"});
    auto f = t.take();
    auto result = expect_same_results(*f, VisitorPass<BlockFusion>(),
                                      {Argument::array("A", "size + 4")});
    EXPECT_FALSE(result.applied);
}

TEST(DataflowSimplificationTest, RunsToAFixedPoint) {
    passes::Pipeline pipeline = passes::Pipeline::dataflow_simplification();
    EXPECT_EQ(pipeline.name(), "DataflowSimplification");
    EXPECT_EQ(pipeline.size(), 3u);
    // x = A[0]; y = x * 2; nested { A[1] = y }; A[2] = x: the nesting is flattened, the first
    // three blocks fuse (the last writes A again without waiting for the first write of it)
    // and y = x * 2 then writes A[1] itself.
    Fixture t;
    t.assign(t.root, "x", "A[0]");
    t.compute(t.root, "y", df::fp_mul, {"x", "2"});
    t.assign(t.b.add_sequence(t.root), "A[1]", "y");
    t.assign(t.root, "A[2]", "x");
    auto f = t.take();
    auto result = expect_same_results(*f, passes::Pipeline::dataflow_simplification(),
                                      {Argument::array("A", "size + 4")});
    ASSERT_TRUE(result.applied);
    EXPECT_EQ(shape(result.rewritten->root()), "[BxA, BA]");
    builder::StructuredVELKBuilder again(*result.rewritten);
    analysis::AnalysisManager manager(*result.rewritten);
    EXPECT_FALSE(pipeline.run(again, manager));
}

}  // namespace
}  // namespace velk::test_support
