#include "passes/scheduler/highway_scheduler.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ir/structured_control_flow/map.h"
#include "passes/scheduler/scheduler_fixture.h"
#include "support/differential_test.h"
#include "targets/highway/highway_fixture.h"

namespace velk::passes::scheduler {
namespace {

using namespace test_support;
using Schedules = std::vector<std::string>;

struct HighwaySchedulerTest : SchedulerFixture, ::testing::Test {
    bool run() { return HighwayScheduler().run(builder, manager, false); }
    static Schedules schedules(const std::vector<scf::Map*>& maps) {
        Schedules result;
        for (const scf::Map* map : maps) result.push_back(schedule_of(*map));
        return result;
    }
};

// Only innermost loops are offered: both maps of a For, the inner map of a nest, never a loop
// around them, and no loop of a nest with side effects.
TEST_F(HighwaySchedulerTest, SchedulingRule) {
    auto& f = loop(root, "k", "N");
    auto& first = map_of(f.root(), "i");
    auto& second = map_of(f.root(), "j");
    auto& outer = map_of(root, "i2");
    auto& inner = map_of(outer.root(), "j2");
    auto& parallel = map_of(root, "k2", "CPU_PARALLEL");
    EXPECT_TRUE(run());
    EXPECT_EQ(schedules({&first, &second, &outer, &inner, &parallel}),
              (Schedules{"HIGHWAY", "HIGHWAY", "SEQUENTIAL", "HIGHWAY", "CPU_PARALLEL"}));
}

TEST_F(HighwaySchedulerTest, NestWithSideEffectsIsLeftButCountsAsAChange) {
    auto& map = map_of(root, "i");
    effect(map.root());
    EXPECT_TRUE(run());
    EXPECT_EQ(schedule_of(map), "SEQUENTIAL");
}

TEST_F(HighwaySchedulerTest, WhileLoopsAndLoopFreeFunctions) {
    auto& w = builder.add_while(root);
    builder.add_break(w.root());
    EXPECT_TRUE(run());

    SchedulerFixture without_loops;
    copy(without_loops.root, "x", "y");
    EXPECT_FALSE(HighwayScheduler().run(without_loops.builder, without_loops.manager, false));
}

// A map the scheduler refuses reports its reason and stays sequential; no exception leaves
// the run.
TEST_F(HighwaySchedulerTest, RefusalIsReportedNotThrown) {
    HighwayFixture f;
    f.array("k", PrimitiveType::Int64);
    scf::Map& map = f.map();
    f.tasklet(map.root(), data_flow::int_shl, "k[i]", {"k[i]", "k[i]"});
    analysis::AnalysisManager manager(f.function);
    RecordedReports reports;
    HighwayScheduler scheduler;
    scheduler.set_report(&reports);
    EXPECT_TRUE(scheduler.run(f.builder, manager, false));
    EXPECT_EQ(map.schedule_type().value(), "SEQUENTIAL");
    ASSERT_EQ(reports.events.size(), 1u);
    EXPECT_TRUE(reports.events[0].starts_with(
        "impossible HighwayTransform: contains unsupported tasklet node with element ID "))
        << reports.events[0];
    EXPECT_NE(reports.events[0].find("int_shl not implemented for Highway backend"),
              std::string::npos);
}

// Sizes around the lane counts of doubles and floats (4 and 8 with AVX2, 8 and 16 with
// AVX-512), and a count of -1: every iteration runs once, in the vector loop or in the
// remainder loop.
const std::vector<std::int64_t> lane_sizes = {2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 100};

struct HighwayRunTest : HighwayFixture, ::testing::Test {
    static const scf::Map& first_map(const StructuredVELK& function) {
        return dynamic_cast<const scf::Map&>(function.root().at(0).first);
    }
};

// y = a*x + y, and the same in float: a double step over floats would update part of y twice.
TEST_F(HighwayRunTest, TriadsMatchSequential) {
    for (const PrimitiveType type : {PrimitiveType::Double, PrimitiveType::Float}) {
        HighwayFixture f;
        f.array("x", type);
        f.array("y", type);
        f.scalar("a", type);
        f.scalar("t", type, false);
        scf::Map& map = f.map();
        f.tasklet(map.root(), data_flow::fp_mul, "t", {"a", "x[i]"});
        f.tasklet(map.root(), data_flow::fp_add, "y[i]", {"t", "y[i]"});
        const DifferentialResult result = expect_same_results(
            f.function, HighwayScheduler(),
            {Argument::value("n", "size - 1"), Argument::array("x", "size"),
             Argument::array("y", "size")},
            lane_sizes);
        ASSERT_TRUE(result.applied);
        EXPECT_EQ(first_map(*result.rewritten).schedule_type().value(), "HIGHWAY");
    }
}

// Every C math function the mapping vectorises, on random inputs in [-10, 10]: many lie outside
// the domain Highway computes (asin, acosh, log of negatives) and take the C function.
TEST_F(HighwayRunTest, MathFunctionsMatchTheCLibrary) {
    using math::cmath::CMathFunction;
    for (const PrimitiveType type : {PrimitiveType::Double, PrimitiveType::Float}) {
        HighwayFixture f;
        f.array("x", type);
        f.array("b", type);
        f.array("c", type);
        scf::Map& map = f.map();
        std::vector<Argument> arguments = {Argument::array("x", "size"), Argument::array("b", "size"),
                                           Argument::array("c", "size")};
        int index = 0;
        for (const CMathFunction function :
             {CMathFunction::sin, CMathFunction::cos, CMathFunction::asin, CMathFunction::acos,
              CMathFunction::atan, CMathFunction::sinh, CMathFunction::tanh, CMathFunction::asinh,
              CMathFunction::acosh, CMathFunction::atanh, CMathFunction::exp, CMathFunction::expm1,
              CMathFunction::log, CMathFunction::log10, CMathFunction::log2, CMathFunction::log1p,
              CMathFunction::sqrt, CMathFunction::fabs, CMathFunction::ceil, CMathFunction::floor,
              CMathFunction::trunc, CMathFunction::rint, CMathFunction::nearbyint,
              CMathFunction::copysign, CMathFunction::fma}) {
            const std::string out = "r" + std::to_string(index++);
            f.array(out, type);
            arguments.push_back(Argument::array(out, "size"));
            const std::vector<std::string> inputs = {"x[i]", "b[i]", "c[i]"};
            f.cmath(map.root(), function, out + "[i]",
                    {inputs.begin(), inputs.begin() + math::cmath::cmath_function_inputs(function)},
                    type);
        }
        const DifferentialResult result =
            expect_same_results(f.function, HighwayScheduler(), arguments, lane_sizes);
        ASSERT_TRUE(result.applied);
        EXPECT_EQ(first_map(*result.rewritten).schedule_type().value(), "HIGHWAY");
    }
}

// Integer operations, conversions, broadcast reads of one element and of constants, and a
// value kept in a local between statements.
TEST_F(HighwayRunTest, IntegerOperationsAndConversionsMatchSequential) {
    array("k", PrimitiveType::Int64);
    array("m", PrimitiveType::Int64);
    array("x");
    scalar("t", PrimitiveType::Int64, false);
    scf::Map& map = this->map("i < n");
    tasklet(map.root(), data_flow::int_mul, "t", {"k[i]", "m[0]"});
    tasklet(map.root(), data_flow::int_smax, "t", {"t", "#-3"}, PrimitiveType::Int64);
    tasklet(map.root(), data_flow::int_xor, "m[i + 1]", {"t", "k[i]"});
    tasklet(map.root(), data_flow::assign, "x[i]", {"k[i]"});
    tasklet(map.root(), data_flow::assign, "k[i]", {"x[i]"});
    const DifferentialResult result = expect_same_results(
        function, HighwayScheduler(),
        {Argument::value("n", "size"), Argument::array("k", "size + 1", -1000, 1000, true),
         Argument::array("m", "size + 1", -1000, 1000, true), Argument::array("x", "size")},
        lane_sizes);
    ASSERT_TRUE(result.applied);
    EXPECT_EQ(first_map(*result.rewritten).schedule_type().value(), "HIGHWAY");
}

}  // namespace
}  // namespace velk::passes::scheduler
