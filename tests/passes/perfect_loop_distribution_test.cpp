/*
 * Builds small loop nests, distributes them and compares the kinds of the resulting children as a
 * string. Distribution moves children of a loop body into loops of their own until a nested loop
 * is the sole child of its loop. Two tests run it through a one-pass pipeline, which repeats the
 * pass while it applies, so their expected shapes are those of the settled tree. The last test
 * runs the pass once by itself to look at a single walk.
 */
#include "passes/perfect_loop_distribution.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "passes/pipeline.h"
#include "transformations/transformation_fixture.h"

namespace velk::passes::normalization {
namespace {

using namespace test_support;

Pipeline distribution() {
    Pipeline pipeline("Perfect");
    pipeline.register_pass(std::make_unique<VisitorPass<PerfectLoopDistribution>>());
    return pipeline;
}

// The kinds of a sequence's children: "b" block, "M" loop, "?" anything else.
std::string shape(const scf::Sequence& sequence) {
    // Looks at direct children and ignores transitions. A Map and a For both count as M, so a test
    // that cares which one it got casts the child.
    std::string result;
    for (std::size_t i = 0; i < sequence.size(); ++i) {
        const scf::ControlFlowNode& child = sequence.at(i).first;
        result += dynamic_cast<const scf::Block*>(&child)            ? "b"
                  : dynamic_cast<const scf::StructuredLoop*>(&child) ? "M"
                                                                     : "?";
    }
    return result;
}

TEST(PerfectLoopDistribution, IsNamedAfterItsClass) {
    EXPECT_EQ(VisitorPass<PerfectLoopDistribution>().name(), "PerfectLoopDistribution");
}

// [b0, b1, M, b2] in L: a Map for b0, one for b1, one for M; L keeps [b2].
TEST(PerfectLoopDistribution, PeelsChildrenUntilTheNestedLoopStandsAlone) {
    TransformationFixture f;
    auto& loop = f.loop(f.root, "i", "N");
    f.compute(loop.root(), "A", {"i"}, "A", {"i"});
    f.compute(loop.root(), "B", {"i"}, "B", {"i"}, data_flow::fp_mul, "2.0");
    auto& nested = f.map(loop.root(), "j", "N");
    f.compute(nested.root(), "G", {"i", "j"}, "H", {"i", "j"});
    f.compute(loop.root(), "x", {}, "A", {"i"});
    const auto result = expect_same_results(f.function, distribution());
    ASSERT_TRUE(result.applied);
    const scf::Sequence& root = result.rewritten->root();
    EXPECT_EQ(shape(root), "MMMM");
    // A failed cast to a reference throws, so this also checks that the peeled loop is a Map.
    EXPECT_EQ(shape(dynamic_cast<const scf::Map&>(root.at(2).first).root()), "M");
    // The remainder is the original loop, still a For with its element id, and it follows the
    // peeled loops so that the order of the body is kept.
    EXPECT_EQ(root.at(3).first.element_id(), loop.element_id());
    EXPECT_EQ(shape(dynamic_cast<const scf::For&>(root.at(3).first).root()), "b");
}

TEST(PerfectLoopDistribution, DistributesOnlyBodiesWithANestedLoopAfterBlocks) {
    struct Case {
        const char* name;
        std::function<void(TransformationFixture&, scf::Sequence&)> fill;
        const char* shape_after;  // of the root: the loop's peeled children, then the loop
    };
    // A lone M means the loop was not split: a single child or blocks alone leave no nested loop
    // to separate, and an if-else among the children prevents the split. With the nested loop
    // first, [M, b] becomes a Map holding M and then the loop holding b, hence MM.
    const std::vector<Case> cases = {
        {"already perfect",
         [](auto& f, auto& body) { f.compute(f.map(body, "j", "N").root(), "G", {"i", "j"}, "G", {"i", "j"}); },
         "M"},
        {"only blocks",
         [](auto& f, auto& body) {
             f.compute(body, "A", {"i"}, "A", {"i"});
             f.compute(body, "B", {"i"}, "B", {"i"});
         },
         "M"},
        {"if-else before the loop",
         [](auto& f, auto& body) {
             f.compute(body, "A", {"i"}, "A", {"i"});
             f.compute(f.when(body, "i == 1"), "B", {"i"}, "B", {"i"});
             f.compute(f.map(body, "j", "N").root(), "G", {"i", "j"}, "G", {"i", "j"});
         },
         "M"},
        {"loop first",
         [](auto& f, auto& body) {
             f.compute(f.map(body, "j", "N").root(), "G", {"i", "j"}, "G", {"i", "j"});
             f.compute(body, "A", {"i"}, "A", {"i"});
         },
         "MM"},
        {"first child accumulates",
         [](auto& f, auto& body) {
             // x is read and written without an index, so the iterations share it and this child
             // cannot become a Map of its own.
             f.compute(body, "x", {}, "x", {});
             f.compute(f.map(body, "j", "N").root(), "G", {"i", "j"}, "G", {"i", "j"});
         },
         "M"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TransformationFixture f;
        auto& loop = f.map(f.root, "i", "N");
        c.fill(f, loop.root());
        const auto result = expect_same_results(f.function, distribution());
        EXPECT_EQ(shape(result.rewritten->root()), c.shape_after);
    }
}

// A loop distribution refuses does not end the walk: the next loop in pre-order is taken.
TEST(PerfectLoopDistribution, ARefusedLoopLeavesTheWalkGoing) {
    TransformationFixture f;
    auto& refused = f.loop(f.root, "i", "N");
    // The transition that sets k from i is what gets this loop refused; the loop over l below also
    // has the body [b, M], but without an assignment, and is split.
    f.builder.add_block(refused.root(), {{s("k"), s("i")}});
    f.map(refused.root(), "j", "N");
    f.builder.add_container("l", f.i64());
    auto& next = f.loop(f.root, "l", "N");
    f.compute(next.root(), "A", {"l"}, "A", {"l"});
    f.compute(f.map(next.root(), "j", "N").root(), "G", {"l", "j"}, "G", {"l", "j"});
    // Without a pipeline to repeat it, this one run has to get past the refused loop to reach the
    // next.
    EXPECT_TRUE(VisitorPass<PerfectLoopDistribution>().run(f.builder, f.manager, false));
    // The refused loop, the Map peeled for the block on A, and what is left of the loop over l.
    EXPECT_EQ(shape(f.root), "MMM");
    EXPECT_EQ(shape(refused.root()), "bM");
}

}  // namespace
}  // namespace velk::passes::normalization
