#include "passes/scheduler/omp_scheduler.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "passes/scheduler/scheduler_fixture.h"

namespace velk::passes::scheduler {
namespace {

using namespace test_support;

struct OMPSchedulerTest : SchedulerFixture, ::testing::Test {
    bool run() {
        OMPScheduler scheduler;
        return scheduler.run(builder, manager, false);
    }
    std::vector<std::string> schedules(const std::vector<scf::Map*>& maps) {
        std::vector<std::string> result;
        for (const scf::Map* map : maps) result.push_back(schedule_of(*map));
        return result;
    }
};

using Schedules = std::vector<std::string>;

// The first map level of each nest becomes parallel; nothing below it is touched.
TEST_F(OMPSchedulerTest, SchedulingRule) {
    // An outermost map: parallel; the map inside it stays sequential.
    auto& outer = map_of(root, "i");
    auto& inside = map_of(outer.root(), "j");
    // An outermost For with two maps: both parallel.
    auto& f = loop(root, "k", "N");
    auto& first = map_of(f.root(), "i2");
    auto& second = map_of(f.root(), "j2");
    // For > For > Map: the inner For is not outermost, so its map is never offered.
    auto& f1 = loop(root, "k2", "N");
    auto& f2 = loop(f1.root(), "k", "N");
    auto& deep = map_of(f2.root(), "i");
    // An outermost While with a map.
    auto& w = builder.add_while(root);
    auto& in_while = map_of(w.root(), "j");
    builder.add_break(w.root());

    EXPECT_TRUE(run());
    EXPECT_EQ(schedules({&outer, &inside, &first, &second, &deep, &in_while}),
              (Schedules{"CPU_PARALLEL", "SEQUENTIAL", "CPU_PARALLEL", "CPU_PARALLEL",
                         "SEQUENTIAL", "CPU_PARALLEL"}));
    EXPECT_TRUE(outer.schedule_type().properties().empty());
}

TEST_F(OMPSchedulerTest, NestsWithoutMapsStillReportAChange) {
    auto& f1 = loop(root, "i", "N");
    loop(f1.root(), "j", "N");
    EXPECT_TRUE(run());
}

TEST_F(OMPSchedulerTest, NestWithSideEffectsHasItsMapsScheduled) {
    auto& f = loop(root, "i", "N");
    effect(f.root());
    auto& inner = map_of(f.root(), "j");
    EXPECT_TRUE(run());
    EXPECT_EQ(schedule_of(inner), "CPU_PARALLEL");
}

TEST_F(OMPSchedulerTest, ScheduledMapsKeepTheirSchedule) {
    std::vector<scf::Map*> maps;
    for (const char* schedule : {"CPU_PARALLEL", "HIGHWAY", "CUDA"}) {
        maps.push_back(&map_of(root, "i", schedule));
    }
    maps.push_back(&map_of(maps[1]->root(), "j"));  // inside a map that is not sequential
    EXPECT_TRUE(run());  // the maps' children were offered and answered NEXT
    EXPECT_EQ(schedules(maps), (Schedules{"CPU_PARALLEL", "HIGHWAY", "CUDA", "CPU_PARALLEL"}));
}

// A map OpenMP cannot run stays sequential; as the outermost loop it lets its children be
// offered, and the maps among them are taken.
TEST_F(OMPSchedulerTest, MapOpenMPCannotRunStaysSequential) {
    auto& doubling = builder.add_map(root, s("i"), lt("i", "N"), n(1), symbolic::parse("2*i + 1"),
                                     scf::ScheduleType_Sequential::create());
    auto& inner = map_of(doubling.root(), "j");
    auto& two_bounds = builder.add_map(
        root, s("k"), symbolic::And(lt("k", "N"), lt("k", "i2")), n(0), symbolic::parse("k + 1"),
        scf::ScheduleType_Sequential::create());
    EXPECT_TRUE(run());
    EXPECT_EQ(schedules({&doubling, &inner, &two_bounds}),
              (Schedules{"SEQUENTIAL", "CPU_PARALLEL", "SEQUENTIAL"}));
}

}  // namespace
}  // namespace velk::passes::scheduler
