/*
 * Checks the splitting of a loop's first child into a Map that runs in full before the loop with
 * the remaining children. Some tests apply the transformation directly and inspect the resulting
 * tree. Others go through distribute and expect_same_results, which also compares the results
 * computed before and after. The tables pair small loops with the expected decision, covering
 * values shared between children, jumps, loop variables read later and bounds that move. The last
 * test covers the JSON description and its errors.
 */
#include "transformations/loop_distribute.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "transformations/transformation_exceptions.h"
#include "transformations/transformation_fixture.h"

namespace velk::transformations {
namespace {

using namespace test_support;

// The loop is passed by element ID, not by reference, because the rewrite runs on whichever
// builder it is given and must find the loop there.
Rewrite distribute(std::uint64_t loop) {
    return applying([loop](builder::StructuredVELKBuilder& b) { return LoopDistribute(loop_at(b, loop)); });
}

struct LoopDistributeTest : ::testing::Test, TransformationFixture {};

TEST_F(LoopDistributeTest, SplitsTheFirstChildIntoAMapOverAFreshVariable) {
    // The call needs this-> because the new variable is also named loop and hides the member
    // function within its own initializer.
    auto& loop = this->loop(root, "i", "N");
    // The destination comes first in compute: this child fills A[i] from B[i], and the next one
    // doubles B[i]. Running all of the first child ahead is valid because each read of B[i] still
    // comes before its update.
    auto& first = compute(loop.root(), "A", {"i"}, "B", {"i"});
    compute(loop.root(), "B", {"i"}, "B", {"i"}, data_flow::fp_mul, "2.0");
    const auto result = expect_same_results(function, distribute(loop.element_id()));
    ASSERT_TRUE(result.applied);

    const auto& root_after = result.rewritten->root();
    ASSERT_EQ(root_after.size(), 2u);
    // The cast to a reference throws if the new loop is not a Map, so it also checks that the
    // For's first child was split off as one.
    const auto& map = dynamic_cast<const scf::Map&>(root_after.at(0).first);
    EXPECT_EQ(map.indvar()->get_name(), "i0");
    EXPECT_EQ(map.schedule_type().value(), "SEQUENTIAL");
    EXPECT_EQ(text(map.condition()), parsed("i0 < N"));
    ASSERT_EQ(map.root().size(), 1u);
    const auto& moved = dynamic_cast<const scf::Block&>(map.root().at(0).first);
    // The same ID shows that the block was moved and not copied.
    EXPECT_EQ(moved.element_id(), first.element_id());
    for (const data_flow::Memlet& memlet : moved.dataflow().edges()) {
        // Accesses to scalars have an empty subset and nothing to rename; indexed ones must now
        // use the Map's variable.
        if (!memlet.subset().empty()) EXPECT_EQ(text(memlet.subset()[0]), "i0");
    }
    const auto& rest = dynamic_cast<const scf::For&>(root_after.at(1).first);
    // The remaining loop keeps its ID, so whoever holds that ID still reaches the loop after the
    // split.
    EXPECT_EQ(rest.element_id(), loop.element_id());
    EXPECT_EQ(rest.root().size(), 1u);
    // The fresh variable must be declared in the function with a type, not just used in the
    // header.
    EXPECT_EQ(result.rewritten->type("i0"), i64());
}

// [b0, M] becomes a Map holding b0 followed by the loop holding M alone; a Map keeps its
// schedule in the split-off Map.
TEST_F(LoopDistributeTest, APeeledLoopLeavesAPerfectNest) {
    auto& outer = parallel_map(root, "i", "N");
    compute(outer.root(), "A", {"i"}, "A", {"i"});
    auto& inner = map(outer.root(), "j", "N");
    compute(inner.root(), "G", {"i", "j"}, "H", {"j", "i"});

    LoopDistribute transformation(outer);
    ASSERT_TRUE(transformation.can_be_applied(builder, manager));
    transformation.apply(builder, manager);
    ASSERT_EQ(root.size(), 2u);
    const auto& peeled = dynamic_cast<const scf::Map&>(root.at(0).first);
    EXPECT_EQ(peeled.schedule_type().value(), "CPU_PARALLEL");
    EXPECT_EQ(peeled.schedule_type().properties().at("num_threads"), "4");
    EXPECT_NE(dynamic_cast<const scf::Block*>(&peeled.root().at(0).first), nullptr);
    // Comparing addresses shows that outer and inner are the same objects as before, so references
    // taken before apply stay usable.
    ASSERT_EQ(&root.at(1).first, &outer);
    ASSERT_EQ(outer.root().size(), 1u);
    EXPECT_EQ(&outer.root().at(0).first, &inner);
}

TEST_F(LoopDistributeTest, DependencesOfTheFirstChildDecide) {
    struct Case {
        const char* name;
        // Each builder returns the loop to be tested, since a case may hold several. The explicit
        // return type in the lambdas matters: plain deduction would return a copy instead of a
        // reference.
        std::function<scf::StructuredLoop&(TransformationFixture&)> build;
        bool applies;
    };
    const std::vector<Case> cases = {
        {"single child",
         [](auto& f) -> scf::StructuredLoop& {
             // Moving the only child would leave an empty loop behind, so there is nothing to
             // split.
             auto& loop = f.loop(f.root, "i", "N");
             f.compute(loop.root(), "A", {"i"}, "A", {"i"});
             return loop;
         },
         false},
        {"assignment after the first child",
         [](auto& f) -> scf::StructuredLoop& {
             auto& loop = f.loop(f.root, "i", "N");
             // The assignment of i to k hangs on the first child and runs between the two
             // children, so the first child cannot be taken out by itself.
             f.builder.add_block(loop.root(), {{s("k"), s("i")}});
             f.compute(loop.root(), "A", {"i"}, "A", {"i"});
             return loop;
         },
         false},
        {"first child takes a reference",
         [](auto& f) -> scf::StructuredLoop& {
             auto& loop = f.loop(f.root, "i", "N");
             auto& block = f.builder.add_block(loop.root());
             // Each iteration leaves p at another element of A. The split is refused even though
             // the later child does not use p.
             f.builder.add_reference_memlet(block, f.builder.add_access(block, "A"),
                                            f.builder.add_access(block, "p"),
                                            LoopFixture::subset({"i"}), types::Pointer(f.f64()));
             f.compute(loop.root(), "B", {"i"}, "B", {"i"});
             return loop;
         },
         false},
        {"first child accumulates",
         [](auto& f) -> scf::StructuredLoop& {
             auto& loop = f.loop(f.root, "i", "N");
             // Each iteration reads the x left by the one before, so the first child cannot become
             // a Map, whose iterations must be independent.
             f.compute(loop.root(), "x", {}, "x", {});
             f.compute(loop.root(), "A", {"i"}, "A", {"i"});
             return loop;
         },
         false},
        {"private temporary of the first child",
         [](auto& f) -> scf::StructuredLoop& {
             auto& loop = f.loop(f.root, "i", "N");
             auto& block = f.compute(loop.root(), "x", {}, "A", {"i"});
             // Within one iteration x is written from A[i] before it is read into B[i], and the
             // later child does not touch it. No value crosses an iteration or the split.
             f.compute_into(block, "B", LoopFixture::subset({"i"}), "x", {});
             f.compute(loop.root(), "A", {"i"}, "A", {"i"});
             return loop;
         },
         true},
        {"temporary shared with a later child",
         [](auto& f) -> scf::StructuredLoop& {
             auto& loop = f.loop(f.root, "i", "N");
             // After a split, x would keep only the last value: with N = 3, all three elements of
             // B would receive A[2] instead of A[0], A[1] and A[2].
             f.compute(loop.root(), "x", {}, "A", {"i"});
             f.compute(loop.root(), "B", {"i"}, "x", {});
             return loop;
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new function for each case keeps the loops of earlier cases from counting as further
        // readers or writers.
        TransformationFixture f;
        auto& loop = c.build(f);
        EXPECT_EQ(LoopDistribute(loop).can_be_applied(f.builder, f.manager), c.applies);
    }
}

// Running the first child for every iteration ahead of the rest is wrong when the rest could
// stop the loop, when the first child could skip the rest, or when the header re-reads what
// the body changes. Each against the compiled original.
TEST_F(LoopDistributeTest, RefusesJumpsAndMovingBoundsAndKeepsResults) {
    struct Case {
        const char* name;
        std::function<scf::StructuredLoop&(TransformationFixture&)> build;
        bool applies;
    };
    const std::vector<Case> cases = {
        {"break in a later child",
         [](auto& f) -> scf::StructuredLoop& {
             auto& loop = f.loop(f.root, "i", "N");
             f.compute(loop.root(), "A", {"i"}, "A", {"i"});
             // The loop stops at i == 1, after A[0] and A[1]. A Map run ahead would go on to
             // update A[2] and beyond.
             f.builder.add_break(f.when(loop.root(), "i == 1"));
             return loop;
         },
         false},
        {"return in a nested loop",
         [](auto& f) -> scf::StructuredLoop& {
             auto& loop = f.loop(f.root, "i", "N");
             f.compute(loop.root(), "A", {"i"}, "A", {"i"});
             auto& nested = f.loop(loop.root(), "j", "N");
             // A return leaves the outer loop as well, however deep it sits, so looking at the
             // direct children alone would miss it.
             f.builder.add_return(f.when(nested.root(), "i == 1"), "");
             return loop;
         },
         false},
        {"continue in the first child",
         [](auto& f) -> scf::StructuredLoop& {
             auto& loop = f.loop(f.root, "i", "N");
             // At i == 1 this skips the update of A. In a Map of its own it would skip nothing,
             // and A[1] would be updated.
             f.builder.add_continue(f.when(loop.root(), "i == 1"));
             f.compute(loop.root(), "A", {"i"}, "A", {"i"});
             return loop;
         },
         false},
        {"continue in a later child",
         [](auto& f) -> scf::StructuredLoop& {
             auto& loop = f.loop(f.root, "i", "N");
             f.compute(loop.root(), "A", {"i"}, "A", {"i"});
             // A[i] is already done when this jump is taken, and the skipped update of B stays in
             // the same loop as the jump, so the split changes nothing.
             f.builder.add_continue(f.when(loop.root(), "i == 1"));
             f.compute(loop.root(), "B", {"i"}, "B", {"i"});
             return loop;
         },
         true},
        // Each nest's header sets j and k before any read: other nests reusing them, and a
        // temporary of the first child, take no value from this one.
        {"loop variables and a temporary reused by another nest",
         [](auto& f) -> scf::StructuredLoop& {
             auto& loop = f.loop(f.root, "i", "N");
             auto& first = f.loop(loop.root(), "j", "N");
             auto& block = f.compute(first.root(), "x", {}, "G", {"i", "j"});
             f.compute_into(block, "G", LoopFixture::subset({"i", "j"}), "x", {});
             auto& second = f.loop(loop.root(), "k", "N");
             f.compute(second.root(), "H", {"i", "k"}, "H", {"i", "k"});
             for (const char* var : {"j", "k"}) {
                 auto& other = f.loop(f.root, var, "N");
                 f.compute(other.root(), "x", {}, "A", {var});
                 f.compute(other.root(), "A", {var}, "x", {}, data_flow::fp_mul, "3.0");
             }
             return loop;
         },
         true},
        {"inner loop variable read after the loop",
         [](auto& f) -> scf::StructuredLoop& {
             f.assign(f.root, "j", "0");
             auto& loop = f.loop(f.root, "i", "N");
             auto& first = f.loop(loop.root(), "j", "N");
             f.compute(first.root(), "G", {"i", "j"}, "G", {"i", "j"});
             f.compute(loop.root(), "H", {"i", "0"}, "H", {"i", "0"});
             // This reads the value the inner loop's header left in j, so the first child has a
             // result outside the loop besides the array it writes.
             f.assign(f.root, "k", "j");
             auto& other = f.loop(f.root, "k", "N");
             f.compute(other.root(), "A", {"k"}, "A", {"k"});
             return loop;
         },
         false},
        {"bound changed by the body",
         [](auto& f) -> scf::StructuredLoop& {
             f.builder.add_container("m", f.i64());
             f.assign(f.root, "m", "N");
             auto& loop = f.loop(f.root, "i", "m");
             f.compute(loop.root(), "A", {"i"}, "A", {"i"});
             // Counting from 0 with N = 4, m drops to 3 and then 2, and the loop ends after two
             // iterations. A Map run ahead would see m = 4 and do four.
             f.assign(loop.root(), "m", "m - 1");
             return loop;
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TransformationFixture f;
        auto& loop = c.build(f);
        // Results are compared for refused cases as well, so a refusal must leave the function's
        // behavior unchanged.
        EXPECT_EQ(expect_same_results(f.function, distribute(loop.element_id())).applied, c.applies);
    }
}

TEST_F(LoopDistributeTest, DescriptionRoundTripsAndNamesBadElements) {
    auto& loop = this->loop(root, "i", "N");
    auto& block = compute(loop.root(), "A", {"i"}, "A", {"i"});
    nlohmann::json description;
    LoopDistribute(loop).to_json(description);
    EXPECT_EQ(description, nlohmann::json::parse(R"({"transformation_type": "LoopDistribute",
        "subgraph": {"0": {"element_id": )" + std::to_string(loop.element_id()) +
                                                  R"(, "type": "for"}}})"));
    // The object read back is written out again, so the comparison covers just what the
    // description stores.
    nlohmann::json again;
    LoopDistribute::from_json(builder, description).to_json(again);
    EXPECT_EQ(again, description);

    // This ID exists but belongs to a block, which gives a different error from an ID that is not
    // found.
    description["subgraph"]["0"]["element_id"] = block.element_id();
    expect_error<InvalidTransformationDescriptionException>(
        [&] { LoopDistribute::from_json(builder, description); },
        "Element with ID " + std::to_string(block.element_id()) + " is not a StructuredLoop.");
    description["subgraph"]["0"]["element_id"] = -1;  // wraps around, like any JSON number
    expect_error<InvalidTransformationDescriptionException>(
        [&] { LoopDistribute::from_json(builder, description); },
        "Element with ID 18446744073709551615 not found.");
}

}  // namespace
}  // namespace velk::transformations
