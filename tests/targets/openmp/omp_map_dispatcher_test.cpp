#include "targets/openmp/omp_map_dispatcher.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "analysis/flop_analysis.h"
#include "analysis/loop_analysis.h"
#include "analysis/users.h"
#include "codegen/code_snippet_factory.h"
#include "codegen/cpp_code_generator.h"
#include "codegen/dispatchers/register_default_dispatchers.h"
#include "codegen/generated_code.h"
#include "codegen/instrumentation/arg_capture_plan.h"
#include "codegen/instrumentation/instrumentation_plan.h"
#include "codegen/language_extensions/cpp_language_extension.h"
#include "passes/scheduler/omp_scheduler.h"
#include "targets/openmp/omp_parallel_work.h"
#include "passes/scheduler/scheduler_fixture.h"
#include "support/differential_test.h"
#include "support/expect_error.h"
#include "types/scalar.h"

namespace velk::omp {
namespace {

using namespace test_support;

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

struct EmitterFixture : SchedulerFixture {
    // A map over i < N from 0, scheduled "CPU_PARALLEL" with the given properties, whose body
    // copies x into A[i].
    scf::Map& parallel_map(const std::vector<std::pair<std::string, std::string>>& properties = {}) {
        scf::Map& map = map_of(root, "i");
        scf::ScheduleType type("CPU_PARALLEL");
        for (const auto& [key, value] : properties) type.properties()[key] = value;
        builder.update_schedule_type(map, type);
        return map;
    }
    // A transient pointer to doubles with the given storage.
    void buffer(const std::string& name, const std::string& storage, bool managed) {
        const auto kind = managed ? types::AllocationType_Managed : types::AllocationType_Unmanaged;
        builder.add_container(
            name, types::Pointer(types::StorageType(storage, symbolic::parse("8*N"), kind, kind), 0,
                                 "", f64()));
    }

    // The map's text, as the emitter writes it through the C++ extension.
    std::string emit(scf::Map& map) {
        codegen::register_default_dispatchers();
        register_omp_plugin();
        analysis::AnalysisManager analysis_manager(function);
        auto instrumentation = codegen::InstrumentationPlan::none(function);
        auto capture = codegen::ArgCapturePlan::none(function);
        codegen::CPPLanguageExtension extension(function, "");
        codegen::PrettyPrinter main, globals;
        codegen::CodeSnippetFactory snippets;
        OMPMapDispatcher(extension, function, analysis_manager, map, *instrumentation, *capture)
            .dispatch(main, globals, snippets);
        return main.str();
    }
    std::vector<std::string> lines(scf::Map& map) { return lines_of(emit(map)); }
    // The text the threads run: the lines around the run-time test on the work and, inside it,
    // the parallel branch moved back to the map's indentation (the sequential copy left out).
    std::vector<std::string> parallel_lines(scf::Map& map) {
        const std::vector<std::string> all = lines(map);
        const auto test = std::find_if(all.begin(), all.end(), [](const std::string& line) {
            return line.starts_with("if((");
        });
        if (test == all.end()) return all;
        const auto otherwise = std::find(test, all.end(), "else");
        std::vector<std::string> text(all.begin(), test);
        for (auto line = test + 2; line < otherwise - 1; ++line) {
            text.push_back(line->empty() ? *line : line->substr(4));
        }
        return text;
    }
};

struct OMPMapDispatcherTest : EmitterFixture, ::testing::Test {};

TEST_F(OMPMapDispatcherTest, PlainMapIsOneParallelForLine) {
    scf::Map& map = parallel_map();
    const std::vector<std::string> text = parallel_lines(map);
    ASSERT_GE(text.size(), 5u);
    EXPECT_EQ(std::vector<std::string>(text.begin(), text.begin() + 4),
              (std::vector<std::string>{"// Map",
                                        "#pragma omp parallel for schedule(static) firstprivate(x)",
                                        "for(i = 0;i < N;i = 1 + i)", "{"}));
    EXPECT_EQ(text.back(), "}");
    EXPECT_EQ(text[4], "        {");  // the body, one level deeper than the loop's braces
}

TEST_F(OMPMapDispatcherTest, ScheduleKindsAndThreads) {
    const std::vector<std::pair<std::string, std::string>> kinds = {
        {"0", "static"}, {"1", "dynamic"}, {"2", "guided"}};
    for (const auto& [value, kind] : kinds) {
        EXPECT_EQ(parallel_lines(parallel_map({{"omp_schedule", value}}))[1],
                  "#pragma omp parallel for schedule(" + kind + ") firstprivate(x)");
    }
    EXPECT_EQ(parallel_lines(parallel_map({{"omp_schedule", "2"}, {"num_threads", "2*N"}}))[1],
              "#pragma omp parallel for schedule(guided) num_threads(2*N) firstprivate(x)");

    scf::Map& bad = parallel_map({{"omp_schedule", "3"}});
    EXPECT_EQ(error_of([&] { emit(bad); }),
              "OpenMP schedule property omp_schedule must be 0, 1 or 2: 3");
}

// Written transients are private, in ascending order; read-only ones are shared.
TEST_F(OMPMapDispatcherTest, PrivateContainers) {
    scf::Map& map = parallel_map();
    copy(map.root(), "z", "x");
    copy(map.root(), "y", "z");
    copy(map.root(), "A[i]", "y");
    EXPECT_EQ(parallel_lines(map)[1],
              "#pragma omp parallel for schedule(static) private(y, z) firstprivate(x)");
}

// A nested loop's variable is private even when a later loop uses the same name: shared, the
// threads would step each other's inner loops.
TEST_F(OMPMapDispatcherTest, NestedLoopVariableIsPrivate) {
    scf::Map& map = parallel_map();
    auto& inner = loop(map.root(), "j", "N");
    copy(inner.root(), "A[j]", "x");
    auto& later = loop(root, "j", "N");
    copy(later.root(), "B[j]", "x");
    EXPECT_EQ(parallel_lines(map)[1],
              "#pragma omp parallel for schedule(static) private(j) firstprivate(N, x)");
}

// Scalars the body only reads, in its blocks or its inner loops' bounds, are copied into each
// thread; written scalars, the map's variable and the pointers are not.
TEST_F(OMPMapDispatcherTest, ReadOnlyScalarsAreCopied) {
    scf::Map& map = parallel_map();
    binary(map.root(), "y", data_flow::fp_mul, "x", "z");
    auto& inner = loop(map.root(), "j", "N");
    copy(inner.root(), "B[j]", "y");
    EXPECT_EQ(parallel_lines(map)[1],
              "#pragma omp parallel for schedule(static) private(j, y) firstprivate(N, x, z)");
}

TEST_F(OMPMapDispatcherTest, HeapBuffersPerIteration) {
    buffer("h", "CPU_Heap", true);
    buffer("u", "CPU_Heap", false);
    scf::Map& map = parallel_map();
    copy(map.root(), "h[0]", "x");
    copy(map.root(), "u[0]", "x");
    const std::vector<std::string> text = parallel_lines(map);
    EXPECT_EQ(text[1], "#pragma omp parallel for schedule(static) private(h, u) firstprivate(x)");
    EXPECT_EQ(text[3], "{");
    EXPECT_EQ(text[4], "h = (8*N) >= 0 ? reinterpret_cast<double *>(malloc(8*N)) : 0;");
    EXPECT_EQ(text[text.size() - 2], "free(h);");
    EXPECT_EQ(text.back(), "}");
    EXPECT_EQ(emit(map).find("u = "), std::string::npos);
}

// A stack buffer is allocated once per thread in a parallel region around the loop.
TEST_F(OMPMapDispatcherTest, StackBufferOncePerThread) {
    buffer("s", "CPU_Stack", true);
    buffer("h", "CPU_Heap", true);
    scf::Map& map = parallel_map({{"num_threads", "4"}, {"omp_schedule", "1"}});
    copy(map.root(), "s[0]", "x");
    copy(map.root(), "h[0]", "x");
    copy(map.root(), "y", "x");
    const std::vector<std::string> text = parallel_lines(map);
    ASSERT_GE(text.size(), 12u);
    EXPECT_EQ(std::vector<std::string>(text.begin(), text.begin() + 8),
              (std::vector<std::string>{
                  "// Map",
                  "#pragma omp parallel num_threads(4) private(h, s, y) firstprivate(x)",
                  "{",
                  "    s = (8*N) >= 0 ? reinterpret_cast<double *>(alloca(8*N)) : 0;",
                  "    #pragma omp for schedule(dynamic)",
                  "    for(i = 0;i < N;i = 1 + i)",
                  "    {",
                  "    h = (8*N) >= 0 ? reinterpret_cast<double *>(malloc(8*N)) : 0;",
              }));
    EXPECT_EQ(std::vector<std::string>(text.end() - 3, text.end()),
              (std::vector<std::string>{"    free(h);", "    }", "}"}));
    EXPECT_EQ(emit(map).find("free(s)"), std::string::npos);
}

// After the loop the variable holds what a sequential loop leaves: the start when no iteration
// runs, else the value that ended the loop.
TEST_F(OMPMapDispatcherTest, VariableReadAfterTheLoopGetsItsFinalValue) {
    scf::Map& map = parallel_map();
    copy(root, "k", "i");
    const std::vector<std::string> text = parallel_lines(map);
    EXPECT_EQ(text[1], "i = 0;");
    EXPECT_EQ(text[2], "#pragma omp parallel for schedule(static) firstprivate(x) lastprivate(i)");
}

// Scalars the body writes and a later block reads: the last iteration's value where every
// iteration writes it (with the variable), shared where every write stores one invariant value,
// and no parallel map where some iterations store their own value.
TEST_F(OMPMapDispatcherTest, ScalarsReadAfterTheMap) {
    scf::Map& map = parallel_map();
    builder.add_block(map.root(), {{s("k"), symbolic::parse("i")}});
    auto& branch = builder.add_if_else(map.root());
    auto& once = builder.add_case(branch, symbolic::Eq(s("i"), s("N")));
    builder.add_block(once, {{s("j"), symbolic::parse("2*N")}});
    copy(root, "A[0]", "k");
    copy(root, "A[1]", "j");
    copy(root, "A[2]", "i");
    const std::vector<std::string> text = parallel_lines(map);
    EXPECT_EQ(text[2],
              "#pragma omp parallel for schedule(static) firstprivate(N, x) lastprivate(i, k)");

    builder.add_block(once, {{s("k2"), s("i")}});
    copy(root, "A[3]", "k2");
    EXPECT_EQ(error_of([&] { emit(map); }),
              "OpenMP cannot run map " + std::to_string(map.element_id()) +
                  " in parallel: its body writes k2, which is read after it, neither in every "
                  "iteration nor always with one loop-invariant value");
}

// Work known only at run time picks the branch there. The sequential copy is the loop as
// written: the same body, no pragma, no buffers of its own (it uses the function's), and the
// variable and scalars left as the loop leaves them. A count known to be large has no test.
TEST_F(OMPMapDispatcherTest, SmallRunsTakeTheSequentialCopy) {
    buffer("s", "CPU_Stack", true);
    buffer("h", "CPU_Heap", true);
    scf::Map& map = parallel_map();
    copy(map.root(), "s[0]", "x");
    copy(map.root(), "h[0]", "x");
    auto& inner = loop(map.root(), "j", "N");
    copy(inner.root(), "A[j]", "x");
    copy(root, "k", "i");
    const std::vector<std::string> text = lines(map);
    ASSERT_GE(text.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(text.begin(), text.begin() + 4),
              (std::vector<std::string>{"// Map", "i = 0;",
                                        "if((N + ((N) * (N))) >= " +
                                            std::to_string(kMinParallelWork) + ")",
                                        "{"}));
    const auto otherwise = std::find(text.begin(), text.end(), "else");
    ASSERT_NE(otherwise, text.end());
    const std::vector<std::string> copy_lines(otherwise + 1, text.end());
    ASSERT_GE(copy_lines.size(), 5u);
    EXPECT_EQ(std::vector<std::string>(copy_lines.begin(), copy_lines.begin() + 3),
              (std::vector<std::string>{"{", "    for(i = 0;i < N;i = 1 + i)", "    {"}));
    EXPECT_EQ(std::vector<std::string>(copy_lines.end() - 2, copy_lines.end()),
              (std::vector<std::string>{"    }", "}"}));
    for (const std::string& line : copy_lines) {
        for (const char* parallel_only : {"#pragma", "alloca", "malloc", "free("}) {
            EXPECT_EQ(line.find(parallel_only), std::string::npos) << line;
        }
    }
    // The body of both copies, one text.
    const std::vector<std::string> threads = parallel_lines(map);
    const auto body_start = std::find(threads.begin(), threads.end(), "    {") + 2;
    const std::vector<std::string> sequential_body(copy_lines.begin() + 3, copy_lines.end() - 2);
    ASSERT_LT(body_start + sequential_body.size(), threads.end());
    for (std::size_t line = 0; line < sequential_body.size(); ++line) {
        EXPECT_EQ(sequential_body[line], body_start[line]);
    }

    auto& large = builder.add_map(root, s("i2"), lt("i2", "4194304"), n(0),
                                  symbolic::parse("i2 + 1"), scf::ScheduleType("CPU_PARALLEL"));
    copy(large.root(), "A[i2]", "x");
    const std::string large_text = emit(large);
    EXPECT_EQ(large_text.find("if("), std::string::npos);
    EXPECT_EQ(large_text.find("else"), std::string::npos);
}

// Each run decides with its own work: the variable of the loop around the map stays in the
// test, and an inner loop bounded by the map's variable counts at the middle of its range.
TEST_F(OMPMapDispatcherTest, WorkOfARunFollowsTheLoopsAroundIt) {
    auto& rows = loop(root, "i", "N");
    auto& map = builder.add_map(rows.root(), s("j"), lt("j", "N"), symbolic::parse("i + 1"),
                                symbolic::parse("j + 1"), scf::ScheduleType("CPU_PARALLEL"));
    auto& inner = loop(map.root(), "k", "j");
    binary(inner.root(), "A[k]", data_flow::fp_add, "A[k]", "x");
    // (N - i - 1) iterations, each 1 + 2k with k the middle (N + i + 1) / 2 of j's range.
    EXPECT_EQ(lines(map)[1], "if((" +
                                 codegen::CPPLanguageExtension(function, "").expression(
                                     symbolic::expand(symbolic::parse(
                                         "(N - i - 1)*(1 + 2*idiv(N + i + 1, 2))"))) +
                                 ") >= " + std::to_string(kMinParallelWork) + ")");
}

// A triangle inside the map (i, then k from i + 1) counts with i in the middle of its range:
// i has no value where the map starts.
TEST_F(OMPMapDispatcherTest, TriangleInsideTheMapIsAveraged) {
    auto& map = builder.add_map(root, s("j"), lt("j", "N"), n(0), symbolic::parse("j + 1"),
                                scf::ScheduleType("CPU_PARALLEL"));
    auto& rows = loop(map.root(), "i", "N");
    auto& inner = loop(rows.root(), "k", lt("k", "N"), "i + 1");
    binary(inner.root(), "A[k]", data_flow::fp_add, "A[k]", "x");
    EXPECT_EQ(lines(map)[1], "if((" +
                                 codegen::CPPLanguageExtension(function, "").expression(
                                     symbolic::expand(symbolic::parse(
                                         "N*(1 + N*(1 + 2*(N - idiv(N, 2) - 1)))"))) +
                                 ") >= " + std::to_string(kMinParallelWork) + ")");
}

// Iterations whose work grows with the variable are dealt out round-robin under the static
// schedule; a schedule the map asks for is kept.
TEST_F(OMPMapDispatcherTest, TriangleIsDealtOutRoundRobin) {
    for (const auto& [property, kind] : std::vector<std::pair<std::string, std::string>>{
             {"0", "static, 1"}, {"1", "dynamic"}}) {
        scf::Map& map = parallel_map({{"omp_schedule", property}});
        auto& inner = loop(map.root(), "j", "i");
        copy(inner.root(), "B[j]", "x");
        EXPECT_EQ(parallel_lines(map)[1],
                  "#pragma omp parallel for schedule(" + kind + ") private(j) firstprivate(x)");
    }
}

TEST_F(OMPMapDispatcherTest, SymbolicStepIsAddedToTheVariable) {
    builder.add_container("c", i64(), true);
    auto& map = builder.add_map(root, s("i"), lt("i", "N"), n(0), symbolic::parse("i + c - k"),
                                scf::ScheduleType("CPU_PARALLEL"));
    copy(map.root(), "A[i]", "x");
    EXPECT_EQ(parallel_lines(map)[2], "for(i = 0;i < N;i = i + (c - k))");
}

TEST_F(OMPMapDispatcherTest, RefusesMapsOpenMPCannotRun) {
    auto& map = builder.add_map(root, s("i"), lt("i", "N"), n(1), symbolic::parse("2*i + 1"),
                                scf::ScheduleType("CPU_PARALLEL"));
    EXPECT_EQ(error_of([&] { emit(map); }),
              "OpenMP cannot run map " + std::to_string(map.element_id()) +
                  " in parallel: its update 1 + 2*i does not add a fixed step to i");
}

TEST_F(OMPMapDispatcherTest, InstrumentationInfo) {
    scf::Map& outer = parallel_map();
    binary(outer.root(), "x", data_flow::fp_mul, "y", "z");
    scf::Map& inner = map_of(outer.root(), "j");
    builder.update_schedule_type(inner, scf::ScheduleType("CPU_PARALLEL"));
    auto instrumentation = codegen::InstrumentationPlan::none(function);
    auto capture = codegen::ArgCapturePlan::none(function);
    codegen::CPPLanguageExtension extension(function, "");
    for (scf::Map* map : {&outer, &inner}) {
        const codegen::InstrumentationInfo info =
            OMPMapDispatcher(extension, function, manager, *map, *instrumentation, *capture)
                .instrumentation_info();
        EXPECT_EQ(info.element_id(), map->element_id());
        EXPECT_EQ(info.element_type(), codegen::ElementType_Map);
        EXPECT_EQ(info.target_type(), codegen::TargetType_CPU_PARALLEL);
        EXPECT_EQ(info.loop_info().loopnest_index, map == &outer ? 0 : -1);
    }
    const auto metrics = [&](scf::Map& map) {
        return OMPMapDispatcher(extension, function, manager, map, *instrumentation, *capture)
            .instrumentation_info()
            .metrics();
    };
    EXPECT_EQ(metrics(outer), (codegen::InstrumentationInfo::Metrics{{"flop", "N"}}));
    // A while loop has no count, and neither has a map around one.
    auto& unknown = parallel_map();
    auto& forever = builder.add_while(unknown.root());
    builder.add_break(forever.root());
    manager.invalidate_all();
    EXPECT_TRUE(metrics(unknown).empty());
}


// The maps of one generation read one set of analyses, taken from the function as generation
// finds it: what the caller's manager computed before a map was added is not read.
TEST_F(OMPMapDispatcherTest, GenerationReadsTheFunctionAsItFindsIt) {
    codegen::register_default_dispatchers();
    register_omp_plugin();
    parallel_map();
    analysis::AnalysisManager analysis_manager(function);
    analysis_manager.get<analysis::Users>();
    analysis_manager.get<analysis::FlopAnalysis>();
    map_of(root, "j", "CPU_PARALLEL");

    auto instrumentation = codegen::InstrumentationPlan::none(function);
    auto capture = codegen::ArgCapturePlan::none(function);
    const std::filesystem::path folder = ::testing::TempDir();
    codegen::CPPCodeGenerator generator(function, analysis_manager, *instrumentation, *capture,
                                        std::make_shared<codegen::CodeSnippetFactory>(), "");
    generator.generate();
    ASSERT_TRUE(generator.as_source(folder / "fresh.h", folder / "fresh.cpp"));
    std::ifstream source(folder / "fresh.cpp");
    const std::string text{std::istreambuf_iterator<char>(source), {}};
    EXPECT_NE(text.find("for(i = 0;i < N;i = 1 + i)"), std::string::npos);
    EXPECT_NE(text.find("for(j = 0;j < N;j = 1 + j)"), std::string::npos);
}

}  // namespace
}  // namespace velk::omp
