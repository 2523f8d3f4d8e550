#include "passes/scheduler/cuda_scheduler.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "passes/scheduler/scheduler_fixture.h"
#include "serializer/json_serializer.h"

namespace velk::passes::scheduler {
namespace {

using namespace test_support;

// Every loop has an induction variable of its own: one that other loops also use is an
// argument of each loop's region which the loop writes, and no map writing a scalar argument
// is offloaded.
struct CUDASchedules : SchedulerFixture {
    CUDASchedules() {
        for (const char* name : {"i3", "j3", "k3", "i4"}) builder.add_container(name, i64());
    }

    bool run() { return CUDAScheduler().run(builder, manager, false); }

    // A map over indvar < N whose body is filled by the caller.
    scf::Map& bare(scf::Sequence& parent, const std::string& indvar,
                   const std::string& init = "0") {
        return builder.add_map(parent, s(indvar), lt(indvar, "N"), symbolic::parse(init),
                               symbolic::parse(indvar + " + 1"),
                               scf::ScheduleType_Sequential::create());
    }
    // "SEQUENTIAL", or "CUDA <axis>/<block size>".
    static std::string schedule(const scf::Map& map) {
        const auto& type = map.schedule_type();
        if (type.value() != "CUDA") return type.value();
        return "CUDA " + type.properties().at("dimension") + "/" +
               type.properties().at("block_size");
    }
    static std::vector<std::string> schedules(const std::vector<scf::Map*>& maps) {
        std::vector<std::string> result;
        for (const scf::Map* map : maps) result.push_back(schedule(*map));
        return result;
    }
};

struct CUDASchedulerTest : CUDASchedules, ::testing::Test {};

using Schedules = std::vector<std::string>;

TEST_F(CUDASchedulerTest, SchedulingRule) {
    // An outermost map whose whole body is a map: X and Y.
    auto& outer = bare(root, "i");
    auto& inner = map_of(outer.root(), "j");
    // An outermost For with two maps: two kernels.
    auto& f = loop(root, "k", "N");
    auto& first = map_of(f.root(), "i2");
    auto& second = map_of(f.root(), "j2");
    // For > For > Map: never offered.
    auto& f1 = loop(root, "k2", "N");
    auto& f2 = loop(f1.root(), "i3", "N");
    auto& deep = map_of(f2.root(), "j3");
    // An outermost While with a map.
    auto& w = builder.add_while(root);
    auto& in_while = map_of(w.root(), "k3");
    builder.add_break(w.root());

    EXPECT_TRUE(run());
    EXPECT_EQ(
        schedules({&outer, &inner, &first, &second, &deep, &in_while}),
        (Schedules{"CUDA 0/32", "CUDA 1/8", "CUDA 0/32", "CUDA 0/32", "SEQUENTIAL", "CUDA 0/32"}));
    EXPECT_NO_THROW(function.validate());
}

// Three levels make X, Y and Z with 32 x 8 x 4 = 1024 threads a block; a fourth stays a loop.
TEST_F(CUDASchedulerTest, ThreeAxesAtMost) {
    auto& x = bare(root, "i");
    auto& y = bare(x.root(), "j");
    auto& z = bare(y.root(), "k");
    auto& fourth = map_of(z.root(), "i2");
    EXPECT_TRUE(run());
    EXPECT_EQ(schedules({&x, &y, &z, &fourth}),
              (Schedules{"CUDA 0/32", "CUDA 1/8", "CUDA 2/4", "SEQUENTIAL"}));
}

// Whatever stands beside a nested map would run once per thread of its axis: the nested map
// stays a loop, and so do sibling maps and a map that starts at 1.
TEST_F(CUDASchedulerTest, NestedMapsThatCannotTakeAnAxisStayLoops) {
    auto& with_statement = bare(root, "i");
    copy(with_statement.root(), "B[i]", "x");
    auto& beside = map_of(with_statement.root(), "j");

    auto& with_siblings = bare(root, "i2");
    auto& sibling1 = map_of(with_siblings.root(), "j2");
    auto& sibling2 = map_of(with_siblings.root(), "k2");

    auto& with_offset = bare(root, "i3");
    auto& offset = bare(with_offset.root(), "j3", "1");
    copy(offset.root(), "A[j3]", "x");

    // Rows of run-time length M: the kernel is still the outer map.
    size("M");
    auto& with_rows = bare(root, "i4");
    copy(with_rows.root(), "B[i4]", "x");
    auto& row = map(with_rows.root(), "k3", "M");
    copy(row.root(), "A[i4*M + k3]", "x");

    EXPECT_TRUE(run());
    EXPECT_EQ(schedules({&with_statement, &beside, &with_siblings, &sibling1, &sibling2,
                         &with_offset, &offset, &with_rows, &row}),
              (Schedules{"CUDA 0/32", "SEQUENTIAL", "CUDA 0/32", "SEQUENTIAL", "SEQUENTIAL",
                         "CUDA 0/32", "SEQUENTIAL", "CUDA 0/32", "SEQUENTIAL"}));
}

// An outermost map the transformation refuses lets its children become kernels of their own.
TEST_F(CUDASchedulerTest, RefusedMapOffersItsChildren) {
    auto& refused = bare(root, "i", "1");
    auto& child = map_of(refused.root(), "j");
    auto& grandchild_parent = bare(refused.root(), "k");
    auto& grandchild = map_of(grandchild_parent.root(), "i2");
    EXPECT_TRUE(run());
    EXPECT_EQ(schedules({&refused, &child, &grandchild_parent, &grandchild}),
              (Schedules{"SEQUENTIAL", "CUDA 0/32", "CUDA 0/32", "CUDA 1/8"}));
    EXPECT_NO_THROW(function.validate());
}

// Two nests sharing A are offloaded in one run; each gets its own transfers around it.
TEST_F(CUDASchedulerTest, TwoNestsInOneRunAndTheSameResultEachTime) {
    const auto build_and_schedule = [](CUDASchedules& t) {
        auto& a = t.bare(t.root, "i");
        t.map_of(a.root(), "j");
        t.map_of(t.root, "k");
        EXPECT_TRUE(t.run());
        EXPECT_NO_THROW(t.function.validate());
        serializer::JSONSerializer serializer;
        return serializer.serialize(t.function, nullptr, nullptr).dump();
    };
    CUDASchedules first;
    CUDASchedules second;
    const std::string dumped = build_and_schedule(first);
    EXPECT_EQ(build_and_schedule(second), dumped);
    // copy in, map, copy back: twice
    EXPECT_EQ(first.root.size(), 6u);
    EXPECT_TRUE(first.function.exists("__tovan_cuda_A"));

    // Scheduled again, nothing more moves to the device.
    EXPECT_TRUE(first.run());
    serializer::JSONSerializer serializer;
    EXPECT_EQ(serializer.serialize(first.function, nullptr, nullptr).dump(), dumped);
}

}  // namespace
}  // namespace velk::passes::scheduler
