// Parallel maps compiled and run: each against the same function with its maps sequential.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "codegen/generated_code.h"
#include "ir/structured_control_flow/return.h"
#include "ir/structured_control_flow/for.h"
#include "passes/for2map_pass.h"
#include "passes/scheduler/omp_scheduler.h"
#include "passes/scheduler/scheduler_fixture.h"
#include "support/differential_test.h"

namespace velk::omp {
namespace {

using namespace test_support;

struct OMPRunTest : SchedulerFixture, ::testing::Test {
    static const scf::Map& first_map(const StructuredVELK& function) {
        return dynamic_cast<const scf::Map&>(function.root().at(0).first);
    }
    static const scf::Map& first_map_after_block(const StructuredVELK& function) {
        return dynamic_cast<const scf::Map&>(function.root().at(1).first);
    }
};

// The scheduler's parallel outer map computes what the sequential one does; the inner loop's
// variable and the temporary are private to each thread.
TEST_F(OMPRunTest, TwoLevelNestMatchesSequential) {
    auto& rows = builder.add_map(root, s("i"), lt("i", "N"), n(0), symbolic::parse("i + 1"),
                                 scf::ScheduleType_Sequential::create());
    auto& columns = loop(rows.root(), "j", "N");
    copy(columns.root(), "x", "A[i*N + j]");
    binary(columns.root(), "B[i*N + j]", data_flow::fp_mul, "x", "x");
    // A later loop over the same variable name.
    auto& later = loop(root, "j", "N");
    binary(later.root(), "A[j]", data_flow::fp_add, "B[j]", "A[j]");

    DifferentialResult result = expect_same_results(
        function, passes::scheduler::OMPScheduler(),
        {Argument::array("A", "N*N"), Argument::array("B", "N*N")}, {16, 100});
    ASSERT_TRUE(result.applied);
    EXPECT_EQ(first_map(*result.rewritten).schedule_type().value(), "CPU_PARALLEL");
}

// A run-time count below the bar takes the loop as written and one above it the threads; both
// give the sequential results, with the scalar the body only reads copied into each thread and
// an inner loop bounded by the map's variable.
TEST_F(OMPRunTest, BothSidesOfTheRunTimeBarMatchSequential) {
    builder.add_container("c", f64(), true);
    auto& map = builder.add_map(root, s("i"), lt("i", "N"), n(0), symbolic::parse("i + 1"),
                                scf::ScheduleType_Sequential::create());
    binary(map.root(), "B[i]", data_flow::fp_mul, "A[i]", "c");
    auto& inner = loop(map.root(), "j", lt("j", "i % 4"));
    binary(inner.root(), "B[i]", data_flow::fp_add, "B[i]", "c");

    DifferentialResult result = expect_same_results(
        function, passes::scheduler::OMPScheduler(),
        {Argument::array("A", "N"), Argument::array("B", "N"), Argument::random("c", -2, 2)},
        {7, std::int64_t{1} << 21});
    ASSERT_TRUE(result.applied);
    EXPECT_EQ(first_map(*result.rewritten).schedule_type().value(), "CPU_PARALLEL");
}

// For-to-map then the scheduler, as schedule("openmp") follows simplify(): row sums become a
// parallel map over the rows around a sequential sum, and a prefix sum stays a For.
TEST_F(OMPRunTest, ForToMapThenScheduleMatchesSequential) {
    const auto assign_zero = [&](scf::Sequence& parent, const std::string& target) {
        scf::Block& block = builder.add_block(parent);
        auto& zero = builder.add_constant(block, "0.0", f64());
        auto& assign = builder.add_tasklet(block, data_flow::assign, "_out", {"_in"});
        builder.add_computational_memlet(block, zero, assign, "_in", {});
        builder.add_computational_memlet(block, assign, "_out", builder.add_access(block, target),
                                         {});
    };
    auto& rows = loop(root, "i", "N");
    assign_zero(rows.root(), "x");
    auto& columns = loop(rows.root(), "j", "N");
    binary(columns.root(), "x", data_flow::fp_add, "x", "A[i*N + j]");
    copy(rows.root(), "B[i]", "x");
    assign_zero(root, "y");
    auto& prefix = loop(root, "k", "N");
    binary(prefix.root(), "y", data_flow::fp_add, "y", "A[k]");
    copy(prefix.root(), "B[N + k]", "y");

    DifferentialResult result = expect_same_results(
        function,
        [](builder::StructuredVELKBuilder& b, analysis::AnalysisManager& am) {
            passes::For2MapPass for2map;
            passes::scheduler::OMPScheduler scheduler;
            return run_checked(for2map, b, am) && run_checked(scheduler, b, am);
        },
        {Argument::array("A", "N*N"), Argument::array("B", "2*N")}, {16, 100});
    ASSERT_TRUE(result.applied);
    const scf::Sequence& rewritten = result.rewritten->root();
    const auto& outer = dynamic_cast<const scf::Map&>(rewritten.at(0).first);
    EXPECT_EQ(outer.schedule_type().value(), "CPU_PARALLEL");
    EXPECT_NE(dynamic_cast<const scf::For*>(&outer.root().at(1).first), nullptr);
    EXPECT_NE(dynamic_cast<const scf::For*>(&rewritten.at(2).first), nullptr);
}

// The map's variable is read after it: from 3 up to N, or 3 when no iteration runs.
TEST_F(OMPRunTest, CounterReadAfterTheMap) {
    builder::StructuredVELKBuilder b("g", FunctionType_CPU, types::Scalar(types::PrimitiveType::Int64));
    b.add_container("A", types::Pointer(f64()), true);
    b.add_container("B", types::Pointer(f64()), true);
    b.add_container("N", i64(), true);
    b.add_container("i", i64());
    StructuredVELK& g = b.subject();
    auto& map = b.add_map(g.root(), s("i"), lt("i", "N"), n(3), symbolic::parse("i + 1"),
                          scf::ScheduleType_Sequential::create());
    scf::Block& block = b.add_block(map.root());
    auto& in = b.add_access(block, "A");
    auto& out = b.add_access(block, "B");
    auto& tasklet = b.add_tasklet(block, data_flow::assign, "_out", {"_in"});
    b.add_computational_memlet(block, in, tasklet, "_in", {s("i")});
    b.add_computational_memlet(block, tasklet, "_out", out, {s("i")});
    b.add_return(g.root(), "i");

    DifferentialResult result =
        expect_same_results(g, passes::scheduler::OMPScheduler(), {}, {2, 3, 50});
    ASSERT_TRUE(result.applied);
    EXPECT_EQ(first_map(*result.rewritten).schedule_type().value(), "CPU_PARALLEL");
}

// A scalar the body writes and the function reads after the map keeps the value the
// sequential loop leaves, on 8 threads: the last iteration's where every iteration writes it,
// the one loop-invariant value where only some do, and a map that writes other values in some
// iterations only stays sequential. Writes are transitions or blocks storing a constant.
TEST_F(OMPRunTest, ScalarReadAfterTheMapKeepsItsValue) {
    setenv("OMP_NUM_THREADS", "8", 1);
    enum class Write { Transition, Block };
    struct Case {
        const char* name;
        Write write;
        const char* value;      // what the body stores in p
        const char* condition;  // the iterations that store it; "" for all
        const char* schedule;   // the map's schedule afterwards
    };
    const Case cases[] = {
        {"every iteration sets a flag", Write::Transition, "1", "", "CPU_PARALLEL"},
        {"one iteration sets a flag", Write::Transition, "1", "i == N - 3", "CPU_PARALLEL"},
        {"some iterations store an invariant", Write::Transition, "2*w", "2*i < N",
         "CPU_PARALLEL"},
        {"every iteration stores its index", Write::Transition, "i", "", "CPU_PARALLEL"},
        {"some iterations store their index", Write::Transition, "i", "i == N - 3",
         "SEQUENTIAL"},
        {"a statement sets a flag", Write::Block, "1", "", "CPU_PARALLEL"},
        {"a statement sets a flag in one iteration", Write::Block, "1", "i == N - 3",
         "CPU_PARALLEL"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        builder::StructuredVELKBuilder b("g", FunctionType_CPU, i64());
        b.add_container("A", types::Pointer(f64()), true);
        b.add_container("B", types::Pointer(f64()), true);
        b.add_container("N", i64(), true);
        b.add_container("w", i64(), true);
        b.add_container("i", i64());
        b.add_container("p", i64());
        StructuredVELK& g = b.subject();
        b.add_block(g.root(), {{s("p"), n(7)}});
        auto& map = b.add_map(g.root(), s("i"), lt("i", "N"), n(0), symbolic::parse("i + 1"),
                              scf::ScheduleType_Sequential::create());
        scf::Block& copy = b.add_block(map.root());
        auto& tasklet = b.add_tasklet(copy, data_flow::fp_add, "_out", {"_in1", "_in2"});
        b.add_computational_memlet(copy, b.add_access(copy, "A"), tasklet, "_in1", {s("i")});
        b.add_computational_memlet(copy, b.add_access(copy, "A"), tasklet, "_in2", {s("i")});
        b.add_computational_memlet(copy, tasklet, "_out", b.add_access(copy, "B"), {s("i")});
        scf::Sequence* body = &map.root();
        if (*c.condition != '\0') {
            auto& branch = b.add_if_else(map.root());
            const auto condition = symbolic::parse(c.condition);
            body = &b.add_case(branch, symcore::rcp_static_cast<const symcore::Boolean>(condition));
        }
        if (c.write == Write::Transition) {
            b.add_block(*body, {{s("p"), symbolic::parse(c.value)}});
        } else {
            scf::Block& store = b.add_block(*body);
            auto& value = b.add_constant(store, c.value, i64());
            auto& assign = b.add_tasklet(store, data_flow::assign, "_out", {"_in"});
            b.add_computational_memlet(store, value, assign, "_in", {});
            b.add_computational_memlet(store, assign, "_out", b.add_access(store, "p"), {});
        }
        b.add_return(g.root(), "p");

        DifferentialResult result = expect_same_results(
            g, passes::scheduler::OMPScheduler(), {Argument::random("w", -5, 5)},
            {2, 3, 7, 16, 100});
        ASSERT_NE(result.rewritten, nullptr);
        EXPECT_EQ(first_map_after_block(*result.rewritten).schedule_type().value(), c.schedule);
    }
}

// A million iterations with a 1 KiB stack buffer each: allocated per iteration, the buffers
// would take a gigabyte of the threads' stacks. The buffer is filled and summed over a run-time
// length, so the compiler cannot do without it. The library runs its loop through the OpenMP
// runtime's fork entry.
TEST_F(OMPRunTest, StackBufferOfAMillionIterations) {
    builder.add_container("M", i64(), true);
    builder.add_container(
        "s", types::Pointer(types::StorageType("CPU_Stack", n(1024), types::AllocationType_Managed,
                                               types::AllocationType_Managed),
                            0, "", f64()));
    auto& map = builder.add_map(root, s("i"), lt("i", "N"), n(0), symbolic::parse("i + 1"),
                                scf::ScheduleType("CPU_PARALLEL"));
    auto& fill = loop(map.root(), "j", "M");
    copy(fill.root(), "s[j]", "A[i]");
    copy(map.root(), "x", "A[i]");
    auto& sum = loop(map.root(), "k", "M");
    binary(sum.root(), "x", data_flow::fp_add, "x", "s[k]");
    copy(map.root(), "B[i]", "x");

    CompiledFunction compiled(function);
    ASSERT_NE(compiled.files().source.find("#pragma omp parallel private(j, k, s, x)"),
              std::string::npos);
    const std::int64_t count = 1'000'000, length = 128;
    std::vector<double> a(count), b(count, 0.0);
    for (std::int64_t e = 0; e < count; ++e) a[e] = static_cast<double>(e % 1000);
    compiled.get<void(double*, double*, std::int64_t, std::int64_t)>()(a.data(), b.data(), count,
                                                                       length);
    for (std::int64_t e = 0; e < count; ++e) ASSERT_EQ(b[e], (length + 1) * a[e]) << e;

    Dl_info info{};
    ASSERT_NE(dladdr(compiled.symbol("f"), &info), 0);
    const CommandResult symbols = run_command({"nm", "-D", info.dli_fname});
    ASSERT_EQ(symbols.status, 0) << symbols.output;
    EXPECT_NE(symbols.output.find("__kmpc_fork_call"), std::string::npos);
}

}  // namespace
}  // namespace velk::omp
