/*
 * Checks the C++ text that HighwayMapDispatcher writes, from single vector statements up to whole
 * kernel files. Some tests call its static functions on one node. Others build a map, let the
 * scheduler mark it "HIGHWAY" and search the generated source and kernel text. One test sets the
 * schedule by hand, so that the dispatcher itself has to fall back to the ordinary loop. The
 * broadest tests pass the kernels to clang and look at the exit status; no kernel is run.
 */
#include "targets/highway/highway_map_dispatcher.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "codegen/generated_code.h"
#include "ir/exceptions.h"
#include "passes/scheduler/highway_scheduler.h"
#include "targets/highway/highway_fixture.h"
#include "targets/highway/highway_transform.h"

namespace velk::highway {
namespace {

using namespace test_support;
using data_flow::TaskletCode;
using math::cmath::CMathFunction;

// Joins the function under construction from HighwayFixture with GoogleTest's fixture. A test
// first adds containers, maps and tasklets, then calls scheduled_files() once, since scheduling
// and generation act on whatever the function holds at that moment.
struct HighwayMapDispatcherTest : HighwayFixture, ::testing::Test {
    RecordedReports reports;

    // Schedules every map the Highway scheduler takes and generates the function.
    GeneratedFiles scheduled_files() {
        analysis::AnalysisManager manager(function);
        passes::scheduler::HighwayScheduler scheduler;
        // Set before run(), so that the events of this run land in reports, where tests read them
        // to explain a refusal.
        scheduler.set_report(&reports);
        scheduler.run(builder, manager, false);
        return generate_files(function);
    }

    // Compiles all kernels as the compile driver does, in one translation unit, since
    // Highway's headers are slow to compile.
    static CommandResult compile_kernels(const GeneratedFiles& files) {
        // The process id keeps test processes that run at the same time out of each other's
        // folder. Calls within one process reuse the path, which is free again because the folder
        // is removed at the end.
        const std::filesystem::path folder =
            std::filesystem::temp_directory_path() /
            ("velk_highway_kernels_" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder);
        // The name must be hw.h, because the kernel text includes it under that name. The
        // temporary stream is destroyed at the end of the statement, which flushes the file before
        // clang reads it.
        std::ofstream(folder / "hw.h") << files.header;
        std::string unit;
        // The kernels can share a unit because each function name contains the element ID of its
        // map.
        for (const auto& [file, text] : files.snippets) unit += text;
        std::ofstream(folder / "all_kernels.cpp") << unit;
        // With -c nothing is linked, so undefined symbols do not matter here. -march=native makes
        // the host's instruction set decide which Highway target the kernels are compiled for.
        CommandResult result = run_command(
            {"clang-19", "-c", "-fPIC", "-O3", "-march=native", "-mtune=native", "-funroll-loops",
             "-fopenmp", "-I" + std::string(VELK_RUNTIME_INCLUDE_DIR),
             "-DHWY_COMPILE_ONLY_STATIC=1", (folder / "all_kernels.cpp").string(), "-o",
             (folder / "all_kernels.o").string()});
        // The compiler's status and output are already held in result, so the folder can go
        // whether or not the compilation succeeded.
        std::filesystem::remove_all(folder);
        return result;
    }
};

TEST_F(HighwayMapDispatcherTest, StatementsOfTheMapping) {
    array("x");
    array("g", PrimitiveType::Float);
    array("k", PrimitiveType::Int64);
    // The this-> is needed: inside its own initializer the name map already means the new
    // reference, which hides the fixture's method.
    scf::Map& map = this->map();
    // The inputs are named by position, _in1 and _in2, whatever they read. The constant #1.0
    // therefore looks the same as a loaded element here; loading and broadcasting are not part of
    // this statement.
    EXPECT_EQ(HighwayMapDispatcher::tasklet(
                  tasklet(map.root(), data_flow::fp_add, "x[i]", {"x[i]", "#1.0"})),
              "_out = hn::Add(_in1, _in2);");
    EXPECT_EQ(HighwayMapDispatcher::tasklet(
                  tasklet(map.root(), data_flow::fp_fma, "x[i]", {"x[i]", "x[i]", "x[i]"})),
              "_out = hn::MulAdd(_in1, _in2, _in3);");
    EXPECT_EQ(HighwayMapDispatcher::tasklet(
                  tasklet(map.root(), data_flow::int_umin, "k[i]", {"k[i]", "k[i]"})),
              "_out = hn::Min(_in1, _in2);");
    auto& shift = tasklet(map.root(), data_flow::int_shl, "k[i]", {"k[i]", "k[i]"});
    // A try block rather than EXPECT_THROW, because the message is compared too. ADD_FAILURE is
    // reached only if the call returns normally.
    try {
        HighwayMapDispatcher::tasklet(shift);
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "int_shl not implemented for Highway backend");
    }

    EXPECT_EQ(HighwayMapDispatcher::cmath_node(
                  cmath(map.root(), CMathFunction::sqrt, "x[i]", {"x[i]"})),
              "_out = hn::Sqrt(_in1);");
    // Highway computes sin on part of the domain only; other vectors take the C function.
    const std::string sin_double =
        HighwayMapDispatcher::cmath_node(cmath(map.root(), CMathFunction::sin, "x[i]", {"x[i]"}));
    // The vector result is assigned first and the lane-wise fallback comes behind an AllTrue test,
    // so vectors that lie wholly in the supported domain skip the scalar calls. Only the start is
    // compared, which leaves the mask expression free to change.
    EXPECT_TRUE(sin_double.starts_with("_out = hn::Sin(__tovan_tag_f64, _in1); if (!hn::AllTrue("))
        << sin_double;
    EXPECT_NE(sin_double.find("= sin(tovan_lanes[tovan_lane])"), std::string::npos);
    const std::string sin_float = HighwayMapDispatcher::cmath_node(
        cmath(map.root(), CMathFunction::sin, "g[i]", {"g[i]"}, PrimitiveType::Float));
    // The element type has to change both halves of the statement: the tag becomes f32 and the
    // scalar fallback becomes sinf, the C function for float.
    EXPECT_NE(sin_float.find("hn::Sin(__tovan_tag_f32, _in1)"), std::string::npos);
    EXPECT_NE(sin_float.find("sinf(tovan_lanes[tovan_lane])"), std::string::npos);
    for (const CMathFunction function : {CMathFunction::tan, CMathFunction::pow, CMathFunction::fmax,
                                         CMathFunction::round, CMathFunction::atan2}) {
        // Repeats the same operand as often as the function has inputs, so tan gets one x[i] and
        // pow gets two.
        const std::vector<std::string> inputs(math::cmath::cmath_function_inputs(function), "x[i]");
        // An empty string is how cmath_node says that it has no vector form for a function. This
        // differs from tasklet(), which throws for int_shl above.
        EXPECT_EQ(HighwayMapDispatcher::cmath_node(cmath(map.root(), function, "x[i]", inputs)), "")
            << math::cmath::cmath_function_to_stem(function);
    }
    array("h", PrimitiveType::Half);
    // A type without a tag is an error rather than an empty string, even though sin itself is
    // supported for Float and Double.
    EXPECT_THROW(HighwayMapDispatcher::cmath_node(
                     cmath(map.root(), CMathFunction::sin, "h[i]", {"h[i]"}, PrimitiveType::Half)),
                 InvalidVELKException);
}

// The call, the declaration and the kernel file of a double triad, generated without dump():
// the emitter needs no file name of the function.
TEST_F(HighwayMapDispatcherTest, KernelFileCallAndDeclaration) {
    array("y");
    array("x");
    scalar("a");
    scf::Map& map = this->map();
    // Computes y[i] = a * x[i] + y[i]. By position, a becomes _in1, x[i] becomes _in2 and y[i]
    // becomes _in3, which is why the kernel is expected to broadcast _in1 with Set and load _in2
    // with LoadU.
    tasklet(map.root(), data_flow::fp_fma, "y[i]", {"a", "x[i]", "y[i]"});
    const GeneratedFiles files = scheduled_files();
    // The kernel's name carries the reserved prefix; its file does not.
    const std::string file = "highway_kernel_" + std::to_string(map.element_id()) + ".cpp";
    const std::string name = "__tovan_highway_kernel_" + std::to_string(map.element_id());

    // The bound n is passed although no tasklet reads it, because the kernel contains the loop.
    // The variable i is not passed for the same reason.
    EXPECT_NE(files.source.find(name + "(a, n, x, y);"), std::string::npos) << files.source;
    EXPECT_NE(files.source.find("extern \"C\" void " + name + "(double &a, "), std::string::npos);
    ASSERT_EQ(files.snippets.size(), 1u);
    const std::string& kernel = files.snippets.at(file);
    // Each fragment is searched for separately, so their order in the file is not checked. The
    // kernel proper sits in HWY_NAMESPACE, and an extern "C" function of the same name forwards to
    // it through HWY_STATIC_DISPATCH with the arguments in the order of the call. The loop
    // condition adds the lane count to i before comparing with n, so the bound is tested for a
    // whole vector.
    for (const std::string& line :
         {std::string("#include \"hw.h\"\n#include <hwy/highway.h>\n"
                      "#include <hwy/contrib/math/math-inl.h>\n\nnamespace HWY_NAMESPACE {\n"
                      "namespace hn = hwy::HWY_NAMESPACE;\n"),
          "HWY_ATTR __attribute__((visibility(\"hidden\"))) void " + name + "(double &a, ",
          "extern \"C\" __attribute__((visibility(\"hidden\"))) void " + name + "(double &a, ",
          "    HWY_STATIC_DISPATCH(" + name + ")(a, n, x, y);\n",
          std::string("    const hn::ScalableTag<uint8_t> __tovan_tag_u8;\n"),
          std::string("static_cast<int64_t>(hn::Lanes(__tovan_tag_f64)) + i < n;"),
          std::string("const auto _in2 = hn::LoadU(__tovan_tag_f64, &(reinterpret_cast<double *>(x))[i]);"),
          std::string("const auto _in1 = hn::Set(__tovan_tag_f64, a);"),
          std::string("hn::StoreU(_out, __tovan_tag_f64, &(reinterpret_cast<double *>(y))[i]);")}) {
        EXPECT_NE(kernel.find(line), std::string::npos) << line << "\n" << kernel;
    }
}

// Floats step by the lane count of 32-bit lanes, not by that of doubles.
TEST_F(HighwayMapDispatcherTest, LoopStepsByTheLanesOfTheBodysWidth) {
    array("g", PrimitiveType::Float);
    scf::Map& map = this->map();
    tasklet(map.root(), data_flow::fp_neg, "g[i]", {"g[i]"});
    const GeneratedFiles files = scheduled_files();
    const std::string& kernel =
        files.snippets.at("highway_kernel_" + std::to_string(map.element_id()) + ".cpp");
    // With 256-bit vectors there are 8 float lanes but 4 double lanes. A step of 4 would process
    // elements 0 to 7 and then 4 to 11, negating 4 to 7 twice and so restoring their old values.
    // Hence the f64 count must be absent as well as the f32 count present.
    EXPECT_NE(kernel.find("hn::Lanes(__tovan_tag_f32)"), std::string::npos) << kernel;
    EXPECT_EQ(kernel.find("hn::Lanes(__tovan_tag_f64)"), std::string::npos) << kernel;
}

// A map that arrives with "HIGHWAY" (from a document or a tuning reply) without having passed
// the transformation's test is written as the ordinary loop: the vector loop would increment
// floats twice under a double step, store a whole vector into y[0], take every element of a
// strided map or never end under i != n.
TEST_F(HighwayMapDispatcherTest, UntestedMapsAreEmittedSequentially) {
    struct Case {
        std::string name;
        std::string condition;
        std::string update;
        std::vector<std::pair<std::string, std::string>> statements;  // dst = src + 1
        bool vectorised;
    };
    // The first case is the control: it shows that a map marked by hand does become a kernel when
    // its shape is fit. Each later case departs from it in one respect and must fall back.
    const std::vector<Case> cases = {
        {"doubles", "i < n", "i + 1", {{"x[i]", "x[i]"}}, true},
        {"doubles and floats", "i < n", "i + 1", {{"x[i]", "x[i]"}, {"g[i]", "g[i]"}}, false},
        {"store into one element", "i < n", "i + 1", {{"y[0]", "x[i]"}}, false},
        {"step 2", "i < n", "i + 2", {{"x[i]", "x[i]"}}, false},
        {"i != n", "i != n", "i + 1", {{"x[i]", "x[i]"}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh function for each case, so that the snippet count and the searches in the source
        // concern this case's map alone.
        HighwayFixture f;
        f.array("x");
        f.array("y");
        f.array("g", PrimitiveType::Float);
        scf::Map& map = f.map(c.condition, c.update);
        for (const auto& [dst, src] : c.statements) {
            // The type follows from the first letter of the destination: g[i] is Float, while x[i]
            // and y[0] are Double.
            const PrimitiveType type =
                dst.starts_with("g") ? PrimitiveType::Float : PrimitiveType::Double;
            f.tasklet(map.root(), data_flow::fp_add, dst, {src, "#1"}, type);
        }
        // Sets the schedule directly and then calls generate_files() instead of scheduled_files(),
        // so neither the scheduler nor the transformation sees the map first.
        f.builder.update_schedule_type(map, scf::ScheduleType("HIGHWAY"));
        const GeneratedFiles files = generate_files(f.function);
        EXPECT_EQ(files.snippets.size(), c.vectorised ? 1u : 0u);
        EXPECT_EQ(files.source.find("highway_kernel_") != std::string::npos, c.vectorised)
            << files.source;
        EXPECT_EQ(files.source.find("// Map") != std::string::npos, !c.vectorised)
            << files.source;
        // Falling back changes only the text that is written; the map keeps its schedule type.
        EXPECT_EQ(map.schedule_type().value(), "HIGHWAY");
    }
}

// Every operation the scheduler accepts, for every element type, compiled as the compile
// driver compiles kernels; all kernels share one translation unit, since Highway's headers
// are slow to compile.
TEST_F(HighwayMapDispatcherTest, EveryAcceptedOperationCompiles) {
    const std::vector<PrimitiveType> types = {
        PrimitiveType::Int8,   PrimitiveType::Int16,  PrimitiveType::Int32, PrimitiveType::Int64,
        PrimitiveType::UInt8,  PrimitiveType::UInt16, PrimitiveType::UInt32, PrimitiveType::UInt64,
        PrimitiveType::Float,  PrimitiveType::Double};
    // Whether the transformation takes a map of this one operation.
    const auto accepted = [](auto add) {
        HighwayFixture probe;
        probe.array("a", PrimitiveType::Double);
        add(probe, probe.map(), "[i]");
        analysis::AnalysisManager manager(probe.function);
        scf::Map& map = dynamic_cast<scf::Map&>(probe.root.at(0).first);
        return transformations::HighwayTransform(map).can_be_applied(probe.builder, manager);
    };
    std::map<PrimitiveType, std::vector<std::string>> taken;
    for (const PrimitiveType type : types) {
        // The type's text becomes part of the container names, which keeps the containers of the
        // different types apart in the one function.
        const std::string t = HighwayMapDispatcher::tovan_vec(type);
        const bool floating = type == PrimitiveType::Float || type == PrimitiveType::Double;
        const std::vector<std::string> arrays = {"a_" + t, "b_" + t, "c_" + t};
        for (const std::string& name : arrays) array(name, type);
        // A variable of its own: one shared with other maps would be an argument of each.
        const std::string v = "v_" + t;
        scalar(v, PrimitiveType::Int64, false);
        const std::string at = "[" + v + "]";
        scf::Map& map = this->map(v + " < n", v + " + 1", v);
        const auto operands = [&](std::size_t arity) {
            return std::vector<std::string>(arrays.begin(), arrays.begin() + arity);
        };
        // Codes are walked by number, so an operation added to the enumeration is tried without a
        // change here.
        for (std::uint32_t code = 0; code < data_flow::num_tasklet_codes; ++code) {
            const auto tasklet_code = static_cast<TaskletCode>(code);
            // Serves both the probe and the real function. The probe lacks the typed arrays, so
            // they are declared on demand; in the real function they exist already and are
            // skipped. Operands are taken from the three arrays in turn, so fp_fma uses all of
            // them, and the result goes back into the first.
            const auto add = [&](HighwayFixture& f, scf::Map& m, const std::string& index) {
                for (const std::string& name : arrays) {
                    if (!f.function.exists(name)) f.array(name, type);
                }
                std::vector<std::string> inputs;
                for (std::size_t k = 0; k < data_flow::arity(tasklet_code); ++k) {
                    inputs.push_back(arrays[k] + index);
                }
                f.tasklet(m.root(), tasklet_code, arrays[0] + index, inputs, type);
            };
            if (accepted(add)) {
                // Accepted operations pile up in the body of the type's one map, which is why one
                // kernel per type is expected at the end.
                add(*this, map, at);
                taken[type].push_back(std::to_string(code));
            }
        }
        if (floating) {
            for (std::size_t number = 0; number < math::cmath::num_cmath_functions; ++number) {
                const auto function = static_cast<CMathFunction>(number);
                // In C both return a second result through a pointer, which the nodes built here,
                // with one output, do not provide.
                if (function == CMathFunction::frexp || function == CMathFunction::modf) continue;
                const auto add = [&](HighwayFixture& f, scf::Map& m, const std::string& index) {
                    for (const std::string& name : arrays) {
                        if (!f.function.exists(name)) f.array(name, type);
                    }
                    std::vector<std::string> inputs;
                    for (std::size_t k = 0; k < math::cmath::cmath_function_inputs(function); ++k) {
                        inputs.push_back(arrays[k] + index);
                    }
                    f.cmath(m.root(), function, arrays[0] + index, inputs, type);
                };
                if (accepted(add)) {
                    add(*this, map, at);
                    taken[type].push_back(math::cmath::cmath_function_to_stem(function));
                }
            }
            // Conversions to and from the signed integer type of the same width.
            const PrimitiveType integer =
                type == PrimitiveType::Float ? PrimitiveType::Int32 : PrimitiveType::Int64;
            array("i_" + t, integer);
            // These two are added without asking accepted(). If the transformation refused them,
            // the map would stay sequential and the schedule check below would fail.
            tasklet(map.root(), data_flow::assign, arrays[0] + at, {"i_" + t + at});
            tasklet(map.root(), data_flow::assign, "i_" + t + at, {arrays[1] + at});
        }
        // Constants and a scalar argument broadcast, and a value kept in a local.
        scalar("s_" + t, type);
        scalar("l_" + t, type, false);
        // The constant 1 goes into the local l_, which is then added to the scalar argument s_ and
        // stored in the third array, so both values have to be spread over all lanes.
        tasklet(map.root(), data_flow::assign, "l_" + t, {"#1"}, type);
        tasklet(map.root(), floating ? data_flow::fp_add : data_flow::int_add, arrays[2] + at,
                {"l_" + t, "s_" + t}, type);
    }
    // The operations every type must have, so that the test cannot pass by refusing them.
    for (const PrimitiveType type : types) {
        // The counts cover the probed tasklet codes and C math functions, not the conversions and
        // broadcasts added by hand.
        EXPECT_GE(taken[type].size(), 8u) << HighwayMapDispatcher::tovan_vec(type);
    }
    EXPECT_GE(taken[PrimitiveType::Double].size(), 30u);

    const GeneratedFiles files = scheduled_files();
    for (std::size_t index = 0; index < root.size(); ++index) {
        // The cast to a reference throws if a root node is not a map, so this loop also checks
        // that the root holds maps alone.
        const auto& map = dynamic_cast<const scf::Map&>(root.at(index).first);
        EXPECT_EQ(map.schedule_type().value(), "HIGHWAY") << index;
    }
    for (const std::string& event : reports.events) {
        EXPECT_TRUE(event.starts_with("applied")) << event;
    }
    // Stops before the slow compilation if a type lost its kernel, since compiling the rest could
    // still succeed.
    ASSERT_EQ(files.snippets.size(), types.size());
    const CommandResult result = compile_kernels(files);
    EXPECT_EQ(result.status, 0) << result.output.substr(0, 20000);
}

// Fixed-size arrays of the function, of one and of two levels, reach the kernel as references
// to the arrays themselves, indexed as in the function.
TEST_F(HighwayMapDispatcherTest, StackArraysOfAnyRankReachTheKernelAsArrays) {
    array("x");
    builder.add_container("T", types::Array(types::Scalar(PrimitiveType::Double),
                                            symbolic::integer(4)));
    // The inner type is the row: an array of 4 inside an array of 2 is U[2][4], the shape the
    // kernel's parameter must show.
    builder.add_container(
        "U", types::Array(types::Array(types::Scalar(PrimitiveType::Int64), symbolic::integer(4)),
                          symbolic::integer(2)));
    scf::Map& map = this->map("i < 4");
    // Row 0 is read and row 1 written, so the fixed first index has to survive into the kernel.
    // The next tasklet converts int64_t to double, which keeps 8-byte lanes throughout the body.
    tasklet(map.root(), data_flow::int_add, "U[1][i]", {"U[0][i]", "#1"}, PrimitiveType::Int64);
    tasklet(map.root(), data_flow::assign, "T[i]", {"U[1][i]"});
    // Read after the map, so that both are arguments of the kernel rather than its locals.
    tasklet(root, data_flow::fp_add, "x[0]", {"T[3]", "#1"});
    tasklet(root, data_flow::assign, "x[1]", {"U[1][3]"});
    const GeneratedFiles files = scheduled_files();
    // A refused map has no kernel file and the lookup below would throw, so the test stops here
    // and prints the reports with the reason.
    ASSERT_EQ(map.schedule_type().value(), "HIGHWAY") << testing::PrintToString(reports.events);
    const std::string& kernel =
        files.snippets.at("highway_kernel_" + std::to_string(map.element_id()) + ".cpp");
    for (const std::string& text :
         {"double (&T)[4]", "int64_t (&U)[2][4]", "hn::LoadU(__tovan_tag_s64, &U[0][i]);",
          "hn::StoreU(_out, __tovan_tag_s64, &U[1][i]);", "hn::StoreU(_out, __tovan_tag_f64, &T[i]);"}) {
        EXPECT_NE(kernel.find(text), std::string::npos) << text << "\n" << kernel;
    }
    const CommandResult result = compile_kernels(files);
    EXPECT_EQ(result.status, 0) << result.output.substr(0, 20000);
}

}  // namespace
}  // namespace velk::highway
