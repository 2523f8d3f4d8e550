/*
 * Replays JSON lists of transformations on functions built in memory, then checks the resulting
 * loops, the errors and which analysis handles still reach an analysis. The fixture's builder and
 * the manager made over it share one function, so loops added through the builder are there for
 * the next replay. Tests take handles before a replay and expect them to be empty afterwards,
 * whether it succeeded or stopped at a failing element.
 */
#include "python/py_replayer.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "analysis/loop_analysis.h"
#include "ir/structured_control_flow/for.h"
#include "python/py_analysis_manager.h"
#include "python/py_structured_velk.h"
#include "python/python_object_fixture.h"
#include "support/expect_error.h"

namespace velk::python {
namespace {

using namespace test_support;
using nlohmann::json;
namespace scf = structured_control_flow;

// One element of a replay list. The loop is found by its element id, so the id has to come from
// the function being replayed.
json tiling(std::uint64_t loop, int tile_size) {
    return {{"transformation_type", "LoopTiling"},
            {"subgraph", {{"0", {{"element_id", loop}, {"type", "for"}}}}},
            {"parameters", {{"tile_size", tile_size}}}};
}

// Members are initialized in the order they are declared: the builder has to exist before the loop
// is added to it and the manager is made over it.
struct PyReplayerTest : ::testing::Test {
    std::shared_ptr<PyStructuredVELKBuilder> b = builder_object("replayed");
    std::uint64_t first = add_increment_loop(*b, "i", "A");
    PyAnalysisManager manager{b};

    void apply(const std::string& desc) { PyReplayer().apply(*b, manager, desc); }
    const scf::Sequence& root() { return b->builder().subject().root(); }
    std::string indvar_at(std::size_t i) {
        // The cast to a reference throws std::bad_cast when the node at i is not a for loop, so a
        // wrong node fails the test.
        return dynamic_cast<const scf::For&>(root().at(i).first).indvar()->get_name();
    }
};

// Analyses computed before the builder added a loop are not used for the replay, and none
// from before the replay is handed out after it.
TEST_F(PyReplayerTest, AReplayAfterAnEditSeesTheEditedFunction) {
    // Fills the caches while the function has only the loop over i; the loop tiled below is in
    // none of them.
    std::shared_ptr<PyLoopAnalysis> before = manager.loop_analysis();
    manager.assumptions_analysis();
    manager.scope_analysis();
    manager.users();
    const std::uint64_t second = add_increment_loop(*b, "j", "B");
    apply(json::array({tiling(second, 4)}).dump());
    // The tile loop takes the place of the loop over j, at index 1 behind the untouched loop over
    // i, so there are still two outermost loops.
    EXPECT_EQ(indvar_at(1), "j_tile0");
    EXPECT_EQ(before->analysis(), nullptr);
    EXPECT_EQ(manager.loop_analysis()->analysis()->outermost_loops().size(), 2u);

    std::shared_ptr<PyUsers> users = manager.users();
    // An empty list changes nothing in the function, yet the handles are emptied all the same.
    apply("[]");
    EXPECT_EQ(root().size(), 2u);
    EXPECT_EQ(users->analysis(), nullptr);
}

// Refused before the text is read: the text here is not even JSON.
TEST_F(PyReplayerTest, ARefusedReplayReadsAndChangesNothing) {
    const std::string mismatch =
        "Replayer: the analysis manager was not made over the builder's function";
    PyAnalysisManager other_builder(builder_object("other"));
    // This function is built under the same name as the fixture's, so an equal name does not make
    // a manager acceptable.
    PyAnalysisManager function_object(
        std::make_shared<PyStructuredVELK>(builder_object("replayed")->move()));
    for (PyAnalysisManager* other : {&other_builder, &function_object}) {
        EXPECT_EQ(error_of([&] { PyReplayer().apply(*b, *other, "not json"); }), mismatch);
    }

    b->begin_for("k", "0", "n", "1", DebugInfo());
    EXPECT_EQ(error_of([&] { apply("not json"); }),
              "Replayer: the builder has an open if, else, while or for region");
    b->end_for();
    // The fixture's loop and the one over k: the refused replay neither added nor removed
    // anything.
    EXPECT_EQ(root().size(), 2u);
    // With the region closed the same text does reach the parser, which shows that the refusals
    // above came before any parsing.
    EXPECT_THROW(apply("not json"), json::parse_error);

    { PyStructuredVELK dropped = b->move(); }
    // An empty list is a valid replay, as the test above shows, so this error can only come from
    // the moved function.
    EXPECT_EQ(error_of([&] { apply("[]"); }),
              "StructuredVELKBuilder: the function was already moved");
}

// A failing element leaves the earlier ones applied, and the caches empty.
TEST_F(PyReplayerTest, AFailedReplayKeepsWhatItAppliedAndNoAnalysis) {
    std::shared_ptr<PyScopeAnalysis> scopes = manager.scope_analysis();
    // Valid JSON but not an array: no element is applied, and the cached analysis is dropped even
    // so.
    EXPECT_EQ(error_of([&] { apply("{}"); }), "Transformation data must be an array.");
    EXPECT_EQ(scopes->analysis(), nullptr);

    scopes = manager.scope_analysis();
    // The first element tiles by 4 and stays in place; the second, with tile size 1 on the same
    // loop, is refused, and nothing is rolled back.
    EXPECT_EQ(error_of([&] { apply(json::array({tiling(first, 4), tiling(first, 1)}).dump()); }),
              "Transformation LoopTiling cannot be applied.");
    EXPECT_EQ(indvar_at(0), "i_tile0");
    EXPECT_EQ(scopes->analysis(), nullptr);
    // The old handle is still held here, so a new one cannot happen to have the same address.
    EXPECT_NE(manager.scope_analysis(), scopes);
}

// A replay may remove blocks the builder handed out (staging runs dead control-flow
// elimination over the whole function); their addresses are refused afterwards, while those
// of blocks still there keep working.
TEST(PyReplayerAddresses, BlocksAReplayRemovedAreRefused) {
    auto b = builder_object("staged");
    // Nothing is ever put in this block, which leaves it dead; the other one gets an access and
    // must survive.
    const std::uintptr_t empty = b->add_block(DebugInfo());
    const std::uintptr_t kept = b->add_block(DebugInfo());
    b->add_access(kept, "A", DebugInfo());
    b->add_container("i", types::Scalar(types::PrimitiveType::Int64), false);
    b->begin_for("i", "0", "n", "1", DebugInfo());
    b->add_assignment("B(0)", "B(0) + A(i)", DebugInfo());
    b->end_for();
    const scf::Sequence& root = b->builder().subject().root();
    // The loop was added last, so it is the last child of the root.
    const std::uint64_t loop = root.at(root.size() - 1).first.element_id();

    PyAnalysisManager manager(b);
    const json staging = {{"transformation_type", "OutLocalStorage"},
                          {"subgraph", {{"0", {{"element_id", loop}}}}},
                          {"container", "B"}};
    PyReplayer().apply(*b, manager, json::array({staging}).dump());
    // The new container proves that the staging took place, so the checks below run on a changed
    // function.
    EXPECT_TRUE(b->builder().subject().exists("__tovan_out_local_storage_B"));

    EXPECT_THROW(b->add_access(empty, "A", DebugInfo()), std::invalid_argument);
    // Passes by not throwing: the address handed out before the replay is still accepted.
    b->add_access(kept, "B", DebugInfo());
}

} // namespace
} // namespace velk::python
