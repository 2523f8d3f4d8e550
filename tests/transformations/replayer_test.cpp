/*
 * Checks that a JSON array of transformation descriptions is read, tested and applied element by
 * element to a function. The descriptions name loops by element id, and an id may belong to a loop
 * that an earlier element created, so order matters and ids must come out the same on each copy of
 * a function. The first tests use a fixture with two sibling loops and look at single
 * descriptions, errors and skipping. The last two compare a replay with the same steps carried out
 * directly on a clone.
 */
#include "transformations/replayer.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "analysis/users.h"
#include "ir/structured_control_flow/if_else.h"
#include "serializer/json_serializer.h"
#include "transformations/loop_distribute.h"
#include "transformations/loop_interchange.h"
#include "transformations/loop_tiling.h"
#include "transformations/out_local_storage.h"
#include "transformations/transformation_exceptions.h"
#include "transformations/transformation_fixture.h"

namespace velk::transformations {
namespace {

using namespace test_support;
using nlohmann::json;

// Both parameters are json and not integers, so tests can pass negatives, fractions and strings
// through unchanged. The nested braces of key and value pairs become JSON objects.
json tiling(json loop, json tile_size) {
    return {{"transformation_type", "LoopTiling"},
            {"subgraph", {{"0", {{"element_id", loop}, {"type", "for"}}}}},
            {"parameters", {{"tile_size", tile_size}}}};
}

// The fixture is a base class and so is built before the members, which lets their initializers
// add loops to its root. Their order of declaration fixes the loops' places: first at index 0,
// second at index 1.
struct ReplayerTest : ::testing::Test, TransformationFixture {
    // Two loops over A and B, in sequence.
    scf::StructuredLoop& first = loop(root, "i", "N");
    scf::StructuredLoop& second = loop(root, "j", "N");

    ReplayerTest() {
        compute(first.root(), "A", {"i"}, "A", {"i"});
        compute(second.root(), "B", {"j"}, "B", {"j"});
    }

    // Each call uses a new Replayer, so nothing carries over between replays but the function and
    // its analyses. Unless skip is passed, an inapplicable element throws.
    void replay(const json& sequence, bool skip = false) {
        Replayer().replay(builder, manager, sequence, skip, 0);
    }
};

TEST_F(ReplayerTest, ATilingDescriptionCreatesTheTileLoop) {
    json description = tiling(first.element_id(), 4);
    description["subgraph"]["0"]["type"] = "map";  // not consulted
    replay(json::array({description}));
    const auto& outer = dynamic_cast<const scf::For&>(root.at(0).first);
    EXPECT_EQ(outer.indvar()->get_name(), "i_tile0");
    // The addresses are compared: the tiled loop is the same object, moved beneath the new tile
    // loop, so references to it stay usable after a replay.
    EXPECT_EQ(&outer.root().at(0).first, &first);
}

TEST_F(ReplayerTest, AnEmptySequenceChangesAndInvalidatesNothing) {
    // The first get creates the analysis. Had the replay invalidated the manager, the second get
    // would have to build another, and the addresses would be expected to differ.
    const auto* users = &manager.get<analysis::Users>();
    replay(json::array());
    EXPECT_EQ(&manager.get<analysis::Users>(), users);
    EXPECT_EQ(root.size(), 2u);
}

TEST_F(ReplayerTest, RefusesWhatIsNoSequenceOfKnownTransformations) {
    expect_error<std::runtime_error>([&] { replay(json::object()); },
                                     "Transformation data must be an array.");
    // A single good description is refused too; it has to be wrapped in an array.
    expect_error<std::runtime_error>([&] { replay(tiling(first.element_id(), 4)); },
                                     "Transformation data must be an array.");
    json unknown = tiling(first.element_id(), 4);
    // Names are matched with their case, so this is unknown and not a spelling of LoopTiling.
    unknown["transformation_type"] = "looptiling";
    expect_error<InvalidTransformationDescriptionException>(
        [&] { replay(json::array({unknown})); }, "Unknown transformation: looptiling");
    unknown.erase("transformation_type");
    expect_error<InvalidTransformationDescriptionException>(
        [&] { replay(json::array({unknown})); },
        "Transformation description is missing the key \"transformation_type\".");
    // Three outcomes are kept apart: an unknown name and an absent key give the description
    // exception, a value of the wrong type the JSON library's error.
    unknown["transformation_type"] = 5;
    EXPECT_THROW(replay(json::array({unknown})), json::type_error);
    EXPECT_THROW(replay(json::array({json::array()})), json::type_error);
    // Neither loop was wrapped or removed by the refused descriptions.
    EXPECT_EQ(root.size(), 2u);
}

// Every key a reader needs, removed in turn from an otherwise good description.
TEST_F(ReplayerTest, ADescriptionMissingAKeyIsRefusedNamingIt) {
    // A loop nested in second gives the interchange a pair to name, so each description is
    // complete until a key is taken out.
    auto& inner = map(second.root(), "k", "N");
    // The entries here and in staging carry no "type", which the readers do not ask for.
    const json interchange = {
        {"transformation_type", "LoopInterchange"},
        {"subgraph",
         {{"0", {{"element_id", second.element_id()}}}, {"1", {{"element_id", inner.element_id()}}}}}};
    const json staging = {{"transformation_type", "OutLocalStorage"},
                          {"subgraph", {{"0", {{"element_id", first.element_id()}}}}},
                          {"container", "A"}};
    const json good_tiling = tiling(first.element_id(), 4);
    struct Case {
        json description;
        json::json_pointer removed;
        std::string key;
    };
    const std::vector<Case> cases = {
        {good_tiling, json::json_pointer("/subgraph"), "subgraph"},
        {good_tiling, json::json_pointer("/subgraph/0"), "0"},
        {good_tiling, json::json_pointer("/subgraph/0/element_id"), "element_id"},
        {good_tiling, json::json_pointer("/parameters"), "parameters"},
        {good_tiling, json::json_pointer("/parameters/tile_size"), "tile_size"},
        {interchange, json::json_pointer("/subgraph/1"), "1"},
        {staging, json::json_pointer("/container"), "container"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.removed.to_string());
        json description = c.description;
        // The pointer is split into its parent and its last token: for "/subgraph/0/element_id",
        // element_id is erased from the object at "/subgraph/0". For "/subgraph" the parent is the
        // whole description.
        description[c.removed.parent_pointer()].erase(c.removed.back());
        expect_error<InvalidTransformationDescriptionException>(
            [&] { replay(json::array({description})); },
            "Transformation description is missing the key \"" + c.key + "\".");
    }
    // The key is there but holds an array, so this is a type error and not a missing key.
    json not_an_object = good_tiling;
    not_an_object["subgraph"] = json::array();
    EXPECT_THROW(replay(json::array({not_an_object})), json::type_error);
    EXPECT_EQ(root.size(), 2u);
}

// Sizes and ids are JSON numbers: a negative wraps into a size no loop takes, and a number no
// unsigned size can hold is refused, as is a fraction (3.9 was tiled by 3); 7.0 is 7.
TEST_F(ReplayerTest, TileSizesAreCheckedNumbers) {
    // -1 gets through the reading and fails the test of applicability, hence a different exception
    // from the ones below.
    expect_error<InvalidTransformationException>(
        [&] { replay(json::array({tiling(first.element_id(), -1)})); },
        "Transformation LoopTiling cannot be applied.");
    expect_error<InvalidTransformationDescriptionException>(
        [&] { replay(json::array({tiling(first.element_id(), 2.5e30)})); },
        "Transformation description has \"tile_size\" out of range: 2.5e+30");
    EXPECT_THROW(replay(json::array({tiling(first.element_id(), "4")})), json::type_error);
    // Truncation would turn these into 3, 2 and 0. The expected number is printed by the JSON
    // library, as dump writes it, so the messages agree digit for digit.
    for (const double fraction : {3.9, 2.5, -0.5}) {
        expect_error<InvalidTransformationDescriptionException>(
            [&] { replay(json::array({tiling(first.element_id(), fraction)})); },
            "Transformation description has \"tile_size\" that is not an integer: " +
                json(fraction).dump());
    }
    // Element ids obey the same rule as sizes; rounding down would silently tile the loop whose id
    // is next below.
    expect_error<InvalidTransformationDescriptionException>(
        [&] { replay(json::array({tiling(first.element_id() + 0.5, 4)})); },
        "Transformation description has \"element_id\" that is not an integer: " +
            json(first.element_id() + 0.5).dump());
    // None of the refused calls has left a tile variable behind, so the name i_tile0 is still free
    // for the good one.
    EXPECT_FALSE(function.exists("i_tile0"));
    // Both the id and the size are floating-point numbers here, and both are accepted because they
    // are whole.
    replay(json::array({tiling(static_cast<double>(first.element_id()), 7.0)}));
    EXPECT_EQ(text(dynamic_cast<const scf::For&>(root.at(0).first).update()), parsed("i_tile0 + 7"));
}

TEST_F(ReplayerTest, AnInapplicableElementStopsTheReplayUnlessSkipped) {
    // The middle element, a tile size of 1, is the inapplicable one, so the outcome of its
    // neighbours shows where the replay stops.
    const json sequence = json::array({tiling(first.element_id(), 4), tiling(first.element_id(), 1),
                                       tiling(second.element_id(), 4)});
    expect_error<InvalidTransformationException>([&] { replay(sequence); },
                                                 "Transformation LoopTiling cannot be applied.");
    EXPECT_EQ(function.type("i_tile0"), i64());  // the first element stays applied
    // The third element was not reached, although it could have been applied.
    EXPECT_FALSE(function.exists("j_tile0"));

    // The fixture's own function already carries the first tiling, so the skipping run needs an
    // untouched one.
    TransformationFixture g;
    auto& a = g.loop(g.root, "i", "N");
    g.compute(a.root(), "A", {"i"}, "A", {"i"});
    auto& b = g.loop(g.root, "j", "N");
    g.compute(b.root(), "B", {"j"}, "B", {"j"});
    Replayer().replay(g.builder, g.manager,
                      json::array({tiling(a.element_id(), 1), tiling(b.element_id(), 4)}), true, 0);
    EXPECT_FALSE(g.function.exists("i_tile0"));
    EXPECT_TRUE(g.function.exists("j_tile0"));
}

// Tilings of the nests in root order are tested on each nest alone: a loop variable that a
// later nest sets before reading it may be tiled, one read after its nest may not, in a replay
// of them all and in one of its own.
TEST_F(ReplayerTest, TilingsOfSiblingNestsAreRefusedWhereTheLoopVariableIsReadAfter) {
    builder.add_container("r", i64());
    scf::StructuredLoop& third = loop(root, "i", "N");
    compute(third.root(), "A", {"i"}, "A", {"i"});
    // This reads i after the third loop, so that loop must leave the right final value in i. The
    // loop before it is free of this, since the third loop sets i again first.
    assign(root, "r", "i");
    scf::StructuredLoop& fourth = loop(root, "i", "N");
    compute(fourth.root(), "B", {"i"}, "B", {"i"});

    replay(json::array({tiling(first.element_id(), 4), tiling(second.element_id(), 4),
                        tiling(third.element_id(), 4), tiling(fourth.element_id(), 4)}),
           true);
    EXPECT_TRUE(function.exists("i_tile0"));
    EXPECT_TRUE(function.exists("j_tile0"));
    EXPECT_TRUE(function.exists("i_tile1"));
    // Three loops run over i and two were tiled, so the numbering stops at i_tile1. The parents
    // below tell which one was skipped: third is still directly in the root, fourth is not.
    EXPECT_FALSE(function.exists("i_tile2"));
    EXPECT_EQ(&builder.parent(third), &root);
    EXPECT_NE(&builder.parent(fourth), &root);
    expect_error<InvalidTransformationException>(
        [&] { replay(json::array({tiling(third.element_id(), 4)})); },
        "Transformation LoopTiling cannot be applied.");
}

// A sequence recorded step by step on a copy (the ids of the loops one step creates are those
// the next step names) replays on the function and keeps its results.
TEST(Replay, ARecordedSequenceKeepsResults) {
    TransformationFixture f;
    auto& outer = f.map(f.root, "i", "N");
    auto& inner = f.map(outer.root(), "j", "N");
    f.compute(inner.root(), "G", {"j", "i"}, "H", {"j", "i"}, data_flow::fp_mul, "2.0");
    f.compute(f.root, "x", {}, "A", {"0"});

    json sequence = json::array();
    // A clone keeps the element ids, so loops built in the fixture can be looked up in it by the
    // ids of the originals.
    std::unique_ptr<StructuredVELK> copy = f.function.clone();
    builder::StructuredVELKBuilder b(*copy);
    analysis::AnalysisManager manager(*copy);
    LoopInterchange interchange(loop_at(b, outer.element_id()), loop_at(b, inner.element_id()));
    ASSERT_TRUE(interchange.can_be_applied(b, manager));
    // The description is written before apply, while the loops still stand as the replay will find
    // them when it reaches this element.
    interchange.to_json(sequence.emplace_back());
    interchange.apply(b, manager);
    // After the interchange the inner loop runs over i, so the new tile variable is i_tile0. The
    // step takes the loop from the previous transformation, not from the fixture.
    LoopTiling tiling(interchange.new_inner_loop(), 3);
    ASSERT_TRUE(tiling.can_be_applied(b, manager));
    tiling.to_json(sequence.emplace_back());
    tiling.apply(b, manager);
    // This step is recorded but not applied to the copy. The staging depends on the tiling: N
    // alone is no constant to size an array with, while a tile of 3 bounds the loop over i.
    OutLocalStorage staging(tiling.inner_loop(), "H");
    staging.to_json(sequence.emplace_back());

    const auto result = expect_same_results(
        f.function,
        [&](builder::StructuredVELKBuilder& builder, analysis::AnalysisManager& analysis_manager) {
            // Skipping is off, so a step that cannot be applied here throws and does not pass
            // unnoticed.
            Replayer().replay(builder, analysis_manager, sequence, false, 0);
        },
        {Argument::array("A", "1")});
    EXPECT_TRUE(result.applied);
    EXPECT_TRUE(result.rewritten->exists("i_tile0"));
    EXPECT_TRUE(result.rewritten->exists("__tovan_out_local_storage_H"));
}

// The ids become the subgraph entries "0", "1" and so on in the order given, so for an interchange
// the outer loop has to come first.
json naming(const std::string& type, const std::vector<std::uint64_t>& ids) {
    json description = {{"transformation_type", type}};
    for (std::size_t i = 0; i < ids.size(); ++i) {
        description["subgraph"][std::to_string(i)] = {{"element_id", ids[i]}, {"type", "for"}};
    }
    if (type == "LoopTiling") description["parameters"]["tile_size"] = 4;
    return description;
}

// Elements naming loops that earlier elements made, moved, kept or removed (nests in the root,
// in a branch and in a time loop): a replay of them all leaves the function that reading,
// testing and applying each on the whole function gives, and an id whose loop is gone is not
// found.
TEST(Replay, ElementsNamingLoopsOfEarlierOnesAnswerAsOneAtATime) {
    serializer::JSONSerializer serializer;
    int applied = 0;
    int removing = 0;
    for (std::uint64_t seed = 1; seed <= 30; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        // The generator's output is fixed by the standard and is reduced with % alone, so a seed
        // named in a failure gives the same steps on another platform.
        std::mt19937_64 random(seed);
        TransformationFixture f;
        f.builder.add_container("t", f.i64());
        scf::Sequence& branch = f.when(f.root, "N > 2");
        scf::Sequence& time = f.loop(f.root, "t", "N").root();
        // The root and the time loop get two nests each and the branch one. Each nest is a loop
        // over i holding two loops, which gives a distribution something to split; the parts then
        // hold a single loop and can be interchanged.
        for (scf::Sequence* place : {&f.root, &branch, &time, &f.root, &time}) {
            auto& outer = f.loop(*place, "i", "N");
            f.compute(f.loop(outer.root(), "j", "N").root(), "G", {"i", "j"}, "G", {"i", "j"});
            f.compute(f.loop(outer.root(), "k", "N").root(), "H", {"i", "k"}, "H", {"i", "k"});
        }

        // The reference result is built on this clone, and f.function stays as it was for the
        // replays below.
        std::unique_ptr<StructuredVELK> whole = f.function.clone();
        builder::StructuredVELKBuilder b(*whole);
        analysis::AnalysisManager manager(*whole);
        std::vector<std::uint64_t> gone;
        json sequence = json::array();
        for (int step = 0; step < 20; ++step) {
            std::vector<scf::StructuredLoop*> loops;
            // The loops are collected anew on each step, because an applied one can add or remove
            // some and old pointers could dangle.
            collect_loops(whole->root(), loops);
            std::set<std::uint64_t> before;
            for (const scf::StructuredLoop* each : loops) before.insert(each->element_id());
            scf::StructuredLoop& loop = *loops[random() % loops.size()];
            const int kind = static_cast<int>(random() % 4);  // interchanges twice as often
            std::unique_ptr<Transformation> transformation;
            if (kind == 0) {
                // The element is recorded whether or not it can be applied, so the sequence also
                // holds elements the replay has to skip.
                sequence.push_back(naming("LoopTiling", {loop.element_id()}));
                transformation =
                    std::make_unique<LoopTiling>(LoopTiling::from_json(b, sequence.back()));
            } else if (kind == 1) {
                sequence.push_back(naming("LoopDistribute", {loop.element_id()}));
                transformation =
                    std::make_unique<LoopDistribute>(LoopDistribute::from_json(b, sequence.back()));
            } else {
                // A random partner is seldom the loop directly inside, so where the body is a
                // single loop that one is taken instead, to let enough interchanges through.
                scf::StructuredLoop* inner = loops[random() % loops.size()];
                if (loop.root().size() == 1) {
                    auto* only = dynamic_cast<scf::StructuredLoop*>(&loop.root().at(0).first);
                    if (only) inner = only;
                }
                sequence.push_back(
                    naming("LoopInterchange", {loop.element_id(), inner->element_id()}));
                transformation = std::make_unique<LoopInterchange>(
                    LoopInterchange::from_json(b, sequence.back()));
            }
            if (transformation->can_be_applied(b, manager)) {
                transformation->apply(b, manager);
                ++applied;
                std::vector<scf::StructuredLoop*> after;
                collect_loops(whole->root(), after);
                // Erasing the survivors from the ids seen before the step leaves those the step
                // removed.
                for (const scf::StructuredLoop* each : after) before.erase(each->element_id());
                gone.insert(gone.end(), before.begin(), before.end());
            }
            // Dropping the analyses after each step makes the next test read the whole function
            // afresh, which is the answer the replay has to match.
            manager.invalidate_all();
        }

        std::unique_ptr<StructuredVELK> replayed = f.function.clone();
        builder::StructuredVELKBuilder replay_builder(*replayed);
        analysis::AnalysisManager replay_manager(*replayed);
        Replayer replayer;
        replayer.replay(replay_builder, replay_manager, sequence, true, 0);
        // The whole serialized functions are compared, so a difference in structure or naming
        // counts even if results would agree.
        EXPECT_EQ(serializer.serialize(*replayed, nullptr, nullptr).dump(),
                  serializer.serialize(*whole, nullptr, nullptr).dump());

        if (gone.empty()) continue;
        ++removing;
        std::unique_ptr<StructuredVELK> again = f.function.clone();
        builder::StructuredVELKBuilder again_builder(*again);
        analysis::AnalysisManager again_manager(*again);
        // The appended element names a removed loop. Skipping is on, yet it throws: skipping
        // covers elements that cannot be applied, not those that cannot be read.
        sequence.push_back(naming("LoopDistribute", {gone.front()}));
        expect_error<InvalidTransformationDescriptionException>(
            [&] { replayer.replay(again_builder, again_manager, sequence, true, 0); },
            "Element with ID " + std::to_string(gone.front()) + " not found.");
        // The same Replayer has run before, so the count must start again with each replay.
        // Skipped elements count as finished: with 21 elements it is 20 when the last one throws.
        EXPECT_EQ(replayer.finished(), sequence.size() - 1);
    }
    // These bounds keep the test from passing idly: of 30 * 20 = 600 steps more than 100 must have
    // been applied, and more than 5 seeds must have removed a loop.
    EXPECT_GT(applied, 100) << applied;
    EXPECT_GT(removing, 5) << removing;
}

}  // namespace
}  // namespace velk::transformations
