/*
 * Checks that a sequential Map can be handed to OpenMP threads and that everything else is refused
 * with an exact reason. The transform tests build maps under the fixture's root, then call
 * can_be_applied and apply, or try_apply, with the shared builder and manager. An attached Reports
 * collects the outcome as plain strings, so a wrong or extra report fails the comparison. The
 * remaining tests cover the JSON description of the transform and the text properties read from a
 * schedule.
 */
#include "targets/openmp/omp_transform.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <stdexcept>
#include <string>
#include <vector>

#include "passes/scheduler/scheduler_fixture.h"
#include "support/expect_error.h"
#include "targets/openmp/omp_parallel_work.h"
#include "targets/openmp/schedule_type_omp.h"
#include "transformations/transformation_exceptions.h"

namespace velk::transformations {
namespace {

using namespace test_support;
using nlohmann::json;

// Overriding one overload hides the base's others of the same name, so the using declarations keep
// those callable.
struct Reports : PassReportConsumer {
    using PassReportConsumer::transform_applied;
    using PassReportConsumer::transform_impossible;
    using PassReportConsumer::transform_possible;

    void transform_impossible(const std::string& name, const std::string& reason) override {
        events.push_back("impossible " + name + ": " + reason);
    }
    void transform_possible(const std::string& name) override {
        events.push_back("possible " + name);
    }
    // The JSON argument is left out of the event, so expected lists depend on the name alone.
    void transform_applied(const std::string& name, const json&) override {
        events.push_back("applied " + name);
    }
    std::vector<std::string> events;
};

// GoogleTest builds a new fixture object for each test, so neither maps nor reports carry over.
struct OMPTransformTest : SchedulerFixture, ::testing::Test {
    Reports reports;
};

TEST_F(OMPTransformTest, SequentialMapBecomesParallelWithoutProperties) {
    scf::Map& map = map_of(root, "i");
    scf::ScheduleType sequential = scf::ScheduleType_Sequential::create();
    // This property is here to be lost: the later check for empty properties shows that apply
    // replaces the whole schedule and not just its value.
    sequential.properties()["num_threads"] = "4";
    builder.update_schedule_type(map, sequential);

    OMPTransform transform(map);
    transform.set_report(&reports);
    ASSERT_TRUE(transform.can_be_applied(builder, manager));
    transform.apply(builder, manager);
    EXPECT_EQ(map.schedule_type().value(), "CPU_PARALLEL");
    EXPECT_TRUE(map.schedule_type().properties().empty());
    // The order matters: can_be_applied reports "possible" first, and apply then reports
    // "applied".
    EXPECT_EQ(reports.events,
              (std::vector<std::string>{"possible OMPTransform", "applied OMPTransform"}));
}

TEST_F(OMPTransformTest, OnlySequentialMapsApply) {
    for (const char* schedule : {"CPU_PARALLEL", "HIGHWAY", "CUDA"}) {
        // This local hides the fixture's member, so each schedule starts with an empty event list.
        Reports reports;
        OMPTransform transform(map_of(root, "i", schedule));
        transform.set_report(&reports);
        EXPECT_FALSE(transform.can_be_applied(builder, manager)) << schedule;
        EXPECT_EQ(reports.events,
                  (std::vector<std::string>{"impossible OMPTransform: not sequential"}));
    }
}

// A parallel region costs microseconds to start: a map known to do less than the threshold's
// work stays sequential; one known to do more, or whose work depends on run-time sizes, is
// handed to threads (the emitter then decides at run time).
TEST_F(OMPTransformTest, SmallMapsStaySequential) {
    // The two middle cases pin the limit as inclusive: a bound of kMinParallelWork - 1 is refused,
    // kMinParallelWork itself is accepted. Counting from 0 in steps of one makes the bound equal
    // the iteration count.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"1000", false}, {std::to_string(omp::kMinParallelWork - 1), false},
        {std::to_string(omp::kMinParallelWork), true}, {"N", true}};
    for (const auto& [bound, parallel] : cases) {
        Reports reports;
        auto& map = builder.add_map(root, s("i"), lt("i", bound), n(0), symbolic::parse("i + 1"),
                                    scf::ScheduleType_Sequential::create());
        // One copy per iteration counts as one unit of work, so a bound of 1000 stands for 1000
        // units.
        copy(map.root(), "A[i]", "x");
        // The manager is shared by all cases while each adds a map to the same root, so cached
        // analyses have to be dropped before the new map is judged.
        manager.invalidate_all();
        OMPTransform transform(map);
        transform.set_report(&reports);
        EXPECT_EQ(transform.try_apply(builder, manager), parallel) << bound;
        if (!parallel) {
            EXPECT_EQ(reports.events,
                      (std::vector<std::string>{
                          "impossible OMPTransform: too little work to pay for threads"}));
        }
    }
}

TEST_F(OMPTransformTest, RefusesWhatOpenMPCannotRun) {
    // From 1 this update gives 1, 3, 7, 15, so the step grows 2, 4, 8. An OpenMP loop needs an
    // increment that stays the same throughout.
    auto& map = builder.add_map(root, s("i"), lt("i", "N"), n(1), symbolic::parse("2*i + 1"),
                                scf::ScheduleType_Sequential::create());
    OMPTransform transform(map);
    transform.set_report(&reports);
    EXPECT_FALSE(transform.try_apply(builder, manager));
    EXPECT_EQ(map.schedule_type().value(), "SEQUENTIAL");
    ASSERT_EQ(reports.events.size(), 1u);
    // The reason prints the update in the symbolic library's own term order, which is why 2*i + 1
    // appears as 1 + 2*i.
    EXPECT_EQ(reports.events[0],
              "impossible OMPTransform: its update 1 + 2*i does not add a fixed step to i");
}

TEST_F(OMPTransformTest, DescriptionRoundTrip) {
    // A block ahead of the map means the map is not the root's first child, so it has to be found
    // by its element ID.
    copy(root, "x", "y");
    scf::Map& map = map_of(root, "i");
    json description;
    OMPTransform(map).to_json(description);
    EXPECT_EQ(description,
              json::parse(R"({"subgraph": {"0": {"element_id": )" +
                          std::to_string(map.element_id()) +
                          R"(, "type": "map"}}, "transformation_type": "OMPTransform"})"));

    // The transform read back refers to the map already in the builder, so applying it shows up
    // through the reference held here.
    OMPTransform read = OMPTransform::from_json(builder, description);
    read.apply(builder, manager);
    EXPECT_EQ(map.schedule_type().value(), "CPU_PARALLEL");
}

TEST_F(OMPTransformTest, DescriptionErrors) {
    scf::Block& block = copy(root, "x", "y");
    map_of(root, "i");
    const auto read = [&](const std::string& text) {
        return error_of([&] { OMPTransform::from_json(builder, json::parse(text)); });
    };
    EXPECT_EQ(read(R"({"subgraph": {"0": {"element_id": 999}}})"), "Element with ID 999 not found.");
    EXPECT_EQ(read(R"({"subgraph": {"0": {"element_id": )" + std::to_string(block.element_id()) +
                   "}}}"),
              "Element with ID " + std::to_string(block.element_id()) + " is not a Map.");
    EXPECT_EQ(read(R"({"subgraph": {}})"), "Transformation description is missing the key \"0\".");
    EXPECT_EQ(read(R"({"transformation_type": "OMPTransform"})"),
              "Transformation description is missing the key \"subgraph\".");
    EXPECT_THROW(OMPTransform::from_json(builder, json::parse(R"({"subgraph": {"0": {}}})")),
                 InvalidTransformationDescriptionException);
    // A string key looked up in a JSON array is a type error of the JSON library itself, not a
    // description error.
    EXPECT_THROW(OMPTransform::from_json(builder, json::parse(R"({"subgraph": [1]})")),
                 json::type_error);
    // The library does not convert the text "1" to a number, so a quoted ID is refused.
    EXPECT_THROW(
        OMPTransform::from_json(builder, json::parse(R"({"subgraph": {"0": {"element_id": "1"}}})")),
        json::type_error);
}

TEST(ScheduleTypeOMP, Properties) {
    scf::ScheduleType type("CPU_PARALLEL");
    // With no properties set, the schedule falls back to 0 and the thread count to a null
    // expression, which callers must test for.
    EXPECT_EQ(omp::ScheduleType_OMP::omp_schedule(type), 0);
    EXPECT_TRUE(omp::ScheduleType_OMP::num_threads(type).is_null());

    for (const auto& [text, value] :
         std::vector<std::pair<std::string, int>>{{"0", 0}, {"1", 1}, {"2", 2}}) {
        type.properties()["omp_schedule"] = text;
        EXPECT_EQ(omp::ScheduleType_OMP::omp_schedule(type), value) << text;
    }
    // Only the whole text counts: a leading number does not make the rest harmless.
    for (const std::string text : {"guided", "1 ", " 2x", "1) num_threads(1", "3", "-0", "01",
                                   "99999999999999", ""}) {
        // Forms a lenient number parser would take, such as "01", "-0" or "1 ", fail too, and a
        // number too large for an int gives the same message.
        type.properties()["omp_schedule"] = text;
        EXPECT_EQ(test_support::error_of([&] { omp::ScheduleType_OMP::omp_schedule(type); }),
                  "OpenMP schedule property omp_schedule must be 0, 1 or 2: " + text);
    }

    // The omp_schedule property still holds rejected text here, so num_threads is read without
    // looking at it. The value is parsed as an expression and may name a variable.
    type.properties()["num_threads"] = "2*T";
    EXPECT_TRUE(symbolic::eq(omp::ScheduleType_OMP::num_threads(type), symbolic::parse("2*T")));
}

}  // namespace
}  // namespace velk::transformations
