/*
 * Checks cutting a loop into tiles: an outer loop steps from tile to tile and the given loop runs
 * within one tile. Some tests inspect the rewritten headers or the JSON description directly.
 * Others pass a rewrite to expect_same_results, which also reports whether tiling was applied, so
 * a table can hold accepted and refused loops side by side. A rewrite carries the id of the loop
 * and looks it up in the builder it is given, while the direct tests keep using the loop object,
 * which tiling moves and does not replace.
 */
#include "transformations/loop_tiling.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ir/exceptions.h"
#include "support/expect_error.h"
#include "transformations/transformation_exceptions.h"
#include "transformations/transformation_fixture.h"

namespace velk::transformations {
namespace {

using namespace test_support;

// Expressions are compared as text, so the expected side has to be in the same printed form,
// mostly through parsed().
std::string text_of(const symbolic::Expression& e) { return test_support::text(e); }

struct LoopTilingTest : ::testing::Test, TransformationFixture {
    // Here loop is an element id that hides the fixture's loop() method. It is captured by value
    // and resolved when the rewrite is called.
    Rewrite tile(std::uint64_t loop, std::uint64_t size) {
        return applying([loop, size](builder::StructuredVELKBuilder& b) {
            return LoopTiling(loop_at(b, loop), size);
        });
    }
};

// With N = 40 and tile size 32, i_tile1 takes the values 0 and 32. The first tile runs i from 0 to
// 31, and the second starts at 32 and is cut off at 39 by i < N.
TEST_F(LoopTilingTest, StripMinesTheLoopUnderAFreshTileVariable) {
    builder.add_container("i_tile0", i64());  // taken: the tile variable is i_tile1
    // Needs this->, because the variable being declared already hides the method of the same name
    // in its own initializer.
    auto& loop = this->loop(root, "i", "N");
    compute(loop.root(), "A", {"i"}, "A", {"i"});
    // An element after the loop and an assignment on the transition between them show that tiling
    // changes only the loop's own place in the sequence.
    builder.add_block(root);
    root.at(0).second.assignments().insert({s("k"), n(7)});

    LoopTiling tiling(loop, 32);
    expect_invalid([&] { tiling.inner_loop(); }, "Accessing tiled loop before their creation.");
    expect_invalid([&] { tiling.outer_loop(); }, "Accessing tiled loop before their creation.");
    ASSERT_TRUE(tiling.can_be_applied(builder, manager));
    tiling.apply(builder, manager);

    ASSERT_EQ(root.size(), 2u);
    auto& outer = dynamic_cast<scf::For&>(root.at(0).first);
    EXPECT_EQ(&tiling.outer_loop(), &outer);
    // The inner loop is the original object, now placed under the new outer one, so references to
    // it and its body stay usable.
    EXPECT_EQ(&tiling.inner_loop(), &loop);
    EXPECT_EQ(outer.indvar()->get_name(), "i_tile1");
    EXPECT_EQ(text_of(outer.condition()), parsed("i_tile1 < N"));
    EXPECT_EQ(text_of(outer.init()), "0");
    EXPECT_EQ(text_of(outer.update()), parsed("i_tile1 + 32"));
    EXPECT_EQ(root.at(0).second.assignments().size(), 1u);  // k = 7 follows the outer loop
    ASSERT_EQ(outer.root().size(), 1u);
    EXPECT_EQ(&outer.root().at(0).first, &loop);
    EXPECT_TRUE(outer.root().at(0).second.empty());
    // The old bound stays beside the tile bound. Without it the last tile would run past N
    // whenever N is not a multiple of 32.
    EXPECT_EQ(text_of(loop.condition()), text_of(symbolic::And(lt("i", "i_tile1 + 32"), lt("i", "N"))));
    EXPECT_EQ(text_of(loop.init()), "i_tile1");
    EXPECT_EQ(text_of(loop.update()), parsed("i + 1"));
    EXPECT_EQ(function.type("i_tile1"), i64());
    EXPECT_NO_THROW(function.validate());
}

TEST_F(LoopTilingTest, AMapStaysAMapUnderAnOuterMapOfTheSameSchedule) {
    auto& map = parallel_map(root, "i", "N");
    compute(map.root(), "A", {"i"}, "A", {"i"});
    LoopTiling tiling(map, 8);
    ASSERT_TRUE(tiling.can_be_applied(builder, manager));
    tiling.apply(builder, manager);
    // Both casts throw if the loop is not a Map, so they check the kind of the outer and the inner
    // loop along with the schedule.
    auto& outer = dynamic_cast<scf::Map&>(tiling.outer_loop());
    EXPECT_EQ(outer.schedule_type().value(), "CPU_PARALLEL");
    EXPECT_EQ(outer.schedule_type().properties().at("num_threads"), "4");
    EXPECT_EQ(dynamic_cast<scf::Map&>(tiling.inner_loop()).schedule_type().value(), "CPU_PARALLEL");
}

// Which loops can be tiled. Where tiling applies, and where it would change the iterations
// (the refused conditions), the result is compared with the compiled original.
TEST_F(LoopTilingTest, AppliesOnlyWhereEveryIterationStaysAndKeepsResults) {
    // The default of compare reads applies, so applies has to be declared first. Refused cases
    // therefore skip the comparison unless they ask for it with an explicit true.
    struct Case {
        const char* name;
        std::uint64_t tile_size;
        std::function<scf::StructuredLoop&(TransformationFixture&)> build;
        bool applies;
        bool compare = applies;
    };
    auto simple = [](const char* condition, const char* update) {
        // The return type must be spelled out: a deduced one would drop the reference and try to
        // return a copy of the loop.
        return [=](TransformationFixture& f) -> scf::StructuredLoop& {
            auto& loop = f.loop(f.root, "i", TransformationFixture::condition_of(condition), "0",
                                update);
            f.compute(loop.root(), "A", {"i"}, "A", {"i"}, data_flow::fp_mul, "3.0");
            return loop;
        };
    };
    // The size of all ones would be -1 as a signed step and move the tile variable backwards. The
    // disjunction shows why a condition must stay false once it is false: with N = 9 the original
    // stops at i = 6, but a tile starting at 8 would find the condition true again and run i = 8.
    const std::vector<Case> cases = {
        {"tile 0", 0, simple("i < N", "i + 1"), false},
        {"tile 1", 1, simple("i < N", "i + 1"), false},
        {"tile 2", 2, simple("i < N", "i + 1"), true},
        {"tile 3", 3, simple("i < N", "i + 1"), true},
        {"tile above the trip count", 1000, simple("i < N", "i + 1"), true},
        {"largest tile", LoopTiling::max_tile_size, simple("i < N", "i + 1"), true},
        {"tile beyond 32 bits", LoopTiling::max_tile_size + 1, simple("i < N", "i + 1"), false},
        {"tile that wraps to a negative step", ~std::uint64_t{0}, simple("i < N", "i + 1"), false},
        {"step 2", 4, simple("i < N", "i + 2"), false},
        {"counting down", 4, simple("0 < i", "i - 1"), false},
        {"non-strict bound", 4, simple("i <= N - 1", "i + 1"), true},
        {"two bounds", 3, simple("And(i < N, i < 5)", "i + 1"), true},
        {"bound written the other way", 4, simple("N > i", "i + 1"), true},
        // Not a bound: once false it may turn true again (i != 10 with tile 4 never ends).
        {"inequality", 4, simple("And(i != 5, i < N)", "i + 1"), false, true},
        {"lower bound", 4, simple("And(2 <= i, i < N)", "i + 1"), false, true},
        {"disjunction", 4, simple("Or(i < N - 3, And(N - 1 <= i, i < N))", "i + 1"), false, true},
        {"bound that moves with i", 4, simple("i < N - i", "i + 1"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TransformationFixture f;
        scf::StructuredLoop& loop = c.build(f);
        EXPECT_EQ(LoopTiling(loop, c.tile_size).can_be_applied(f.builder, f.manager), c.applies);
        // The verdict above is checked for every case. Only the marked ones go on to the
        // comparison of results.
        if (!c.compare) continue;
        const auto result = expect_same_results(
            f.function, applying([id = loop.element_id(), size = c.tile_size](auto& b) {
                return LoopTiling(loop_at(b, id), size);
            }));
        EXPECT_EQ(result.applied, c.applies);
    }
}

// A Break in a tiled loop leaves only the tile; a Return or Break of a nested loop is fine, and
// so is a Continue, which ends the same iteration either way.
TEST_F(LoopTilingTest, JumpsOutOfTheBodyAreRefusedUnlessTheyEndOnlyTheIteration) {
    // The jump is placed between the updates of A and B, so an iteration that it cuts short has
    // changed A but not B.
    struct Case {
        const char* name;
        std::function<void(TransformationFixture&, scf::Sequence&)> jump;
        bool applies;
    };
    // With tile size 2, a break at i == 2 would leave only the tile of 2 and 3, and the outer loop
    // would go on with 4. A continue at i == 2 skips the same update of B with or without tiles.
    const std::vector<Case> cases = {
        {"break", [](auto& f, auto& body) { f.builder.add_break(f.when(body, "i == 2")); }, false},
        {"return", [](auto& f, auto& body) { f.builder.add_return(f.when(body, "i == 2"), ""); },
         false},
        {"continue", [](auto& f, auto& body) { f.builder.add_continue(f.when(body, "i == 2")); },
         true},
        {"break of a nested loop",
         [](auto& f, auto& body) {
             auto& nested = f.loop(body, "j", "N");
             f.builder.add_break(f.when(nested.root(), "j == 1"));
         },
         true},
        {"return inside a nested loop",
         [](auto& f, auto& body) {
             // The same kind of jump is refused directly in the body but accepted one loop deeper.
             // Tiling keeps the order of the iterations, so the same work is done before the
             // return at i == 5.
             auto& nested = f.loop(body, "j", "N");
             f.builder.add_return(f.when(nested.root(), "i == 5"), "");
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TransformationFixture f;
        auto& loop = f.loop(f.root, "i", "N");
        f.compute(loop.root(), "A", {"i"}, "A", {"i"});
        c.jump(f, loop.root());
        f.compute(loop.root(), "B", {"i"}, "B", {"i"});
        const auto result = expect_same_results(
            f.function, applying([id = loop.element_id()](auto& b) {
                return LoopTiling(loop_at(b, id), 2);
            }));
        EXPECT_EQ(result.applied, c.applies);
    }
}

// The bound moves while the loop runs: with N = 10, m has dropped to 5 when i reaches 5, and the
// loop ends there. Only the verdict is asked for, and nothing is rewritten.
TEST_F(LoopTilingTest, RefusesAHeaderThatReadsWhatTheBodyChanges) {
    builder.add_container("m", i64());
    assign(root, "m", "N");
    auto& loop = this->loop(root, "i", "m");
    compute(loop.root(), "A", {"i"}, "A", {"i"});
    assign(loop.root(), "m", "m - 1");
    EXPECT_FALSE(LoopTiling(loop, 4).can_be_applied(builder, manager));
}

// An empty tiled loop never sets i, which the original sets to its start.
TEST_F(LoopTilingTest, RefusesAnInductionVariableReadAfterTheLoop) {
    builder.add_container("out", types::Pointer(i64()), true);
    // For N of 3 or less the loop runs no iteration. The original still leaves i at its start 3,
    // whereas a tiled loop would leave this 7.
    assign(root, "i", "7");
    auto& loop = this->loop(root, "i", lt("i", "N"), "3");
    compute(loop.root(), "A", {"i"}, "A", {"i"});
    // Stores i in out[0], which makes its value after the loop part of the compared results.
    auto& after = builder.add_block(root);
    auto& tasklet = builder.add_tasklet(after, data_flow::assign, "_out", {"_in"});
    builder.add_computational_memlet(after, builder.add_access(after, "i"), tasklet, "_in", {});
    builder.add_computational_memlet(after, tasklet, "_out", builder.add_access(after, "out"),
                                     subset({"0"}));
    const auto result = expect_same_results(
        function, tile(loop.element_id(), 4),
        {Argument::array("out", "1"), Argument::array("A", "N + 3")});
    EXPECT_FALSE(result.applied);
}

TEST_F(LoopTilingTest, DescriptionRoundTrips) {
    auto& loop = this->loop(root, "i", "N");
    compute(loop.root(), "A", {"i"}, "A", {"i"});
    // Starts with a foreign key to show that to_json adds its entries to the object and does not
    // clear it.
    nlohmann::json description = {{"kept", 1}};
    LoopTiling(loop, 32).to_json(description);
    EXPECT_EQ(description, nlohmann::json::parse(R"({"kept": 1, "transformation_type": "LoopTiling",
        "subgraph": {"0": {"element_id": )" + std::to_string(loop.element_id()) +
                                                  R"(, "type": "for"}},
        "parameters": {"tile_size": 32}})"));

    // The kind is wrong on purpose. Reading must still find the For by its id alone.
    description["subgraph"]["0"]["type"] = "map";  // never consulted
    const LoopTiling read = LoopTiling::from_json(builder, description);
    EXPECT_EQ(&read.loop(), &loop);
    EXPECT_EQ(read.tile_size(), 32u);
    nlohmann::json again;
    read.to_json(again);
    // The new object started out empty and gets the real kind of the loop, so the expected
    // description loses the foreign key and gets "for" back.
    description.erase("kept");
    description["subgraph"]["0"]["type"] = "for";
    EXPECT_EQ(again, description);
}

}  // namespace
}  // namespace velk::transformations
