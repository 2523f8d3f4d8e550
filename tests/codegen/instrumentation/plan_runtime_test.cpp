// The plans' texts compiled against the runtime library and run: what the regions report and
// capture must come back out of the library.

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "codegen/c_string_literal.h"
#include "codegen/generated_code.h"
#include "codegen/instrumentation/plan_fixture.h"
#include "tovan_rtl/tovan_rtl.h"

namespace velk::codegen {
namespace {

namespace fs = std::filesystem;
using test_support::TestCapturePlan;
using test_support::TestNode;
using types::PrimitiveType;

// Opened in binary so that captured bytes come back unaltered. A file that cannot be opened yields
// an empty string, which makes the comparisons below fail instead of throwing.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// This program does not link the runtime: its functions come from the loaded library.
using NumRegions = decltype(&__tovan_instrumentation_num_regions);
using Region = decltype(&__tovan_instrumentation_region);
using RegionMetric = decltype(&__tovan_instrumentation_region_metric);
using Kernel = void (*)(double*, std::int64_t);

// Follows one region from the printed text to the finished library: print the frame, wrap it in a
// function, compile, load, call twice, then read the timing summary through the runtime's
// functions and the captured arguments from disk.
TEST(PlanRuntime, FramedRegionIsTimedAndCaptured) {
    const fs::path dir = fs::path(testing::TempDir()) /
                         ("velk_plan_runtime_" + std::to_string(getpid()));
    // The process id keeps concurrent runs apart, but ids are reused, so leftovers from an earlier
    // run are removed first.
    fs::remove_all(dir);
    fs::create_directories(dir);
    const fs::path captures = dir / "arg captures";  // a blank must not matter

    StructuredVELK function{"axpy", FunctionType_CPU};
    CPPLanguageExtension extension{function, ""};
    TestNode loop(12, DebugInfo("axpy.py", "axpy", 3, 0, 4, 20));

    auto timing = InstrumentationPlan::none(function);
    timing->update(loop, InstrumentationEventType::CPU);
    const InstrumentationInfo info(12, ElementType_For, TargetType_SEQUENTIAL, {},
                                   {{"flop", "n"}});
    ArgCapturePlan::Variables variables;
    // Describes a as argument 0, saved on entry and on exit, with a size of 8 * n bytes worked out
    // when the region runs. For n = 4 that is the 32 seen in the manifest.
    variables.emplace("a", CaptureVarPlan(true, true, 0, false, PrimitiveType::Double,
                                          symbolic::mul(symbolic::integer(8),
                                                        symbolic::symbol("n")),
                                          false));
    // n is argument 1 and is saved on entry only, hence a single manifest line of 8 bytes.
    variables.emplace("n", CaptureVarPlan(true, false, 1, false, PrimitiveType::Int64,
                                          symbolic::integer(8), true));
    TestCapturePlan capture(function, {{&loop, variables}});

    // The frame the generator and the dispatcher framing put around a loop.
    PrettyPrinter body(4, false);
    // The capture text encloses the timing text and the ends are printed in reverse order, so the
    // regions nest properly and saving arguments falls outside the timed span.
    capture.begin_instrumentation(loop, body, extension);
    timing->begin_instrumentation(loop, body, extension, info);
    // The loop is written by hand. Its names a and n have to agree with the capture variables, the
    // size expression and the metric, because all of these end up as identifiers in the same
    // function.
    body << "for (int64_t i = 0; i < n; i = i + 1)" << std::endl << "{" << std::endl;
    body << "    a[i] = 2.0 * a[i];" << std::endl << "}" << std::endl;
    timing->end_instrumentation(loop, body, extension, info);
    capture.end_instrumentation(loop, body, extension);

    const fs::path source = dir / "axpy.cpp";
    // The stream is a temporary destroyed at the end of this statement, which flushes and closes
    // the file before the compiler reads it. The constructor in the written source runs while the
    // library is being loaded, so __capture_ctx is set before the first kernel call. The capture
    // directory goes through c_string_literal to become a valid literal.
    std::ofstream(source) << "#include <cstdint>\n#include <tovan_rtl/tovan_rtl.h>\n"
                          << "static __tovan_capture_t* __capture_ctx;\n"
                          << "static void __attribute__((constructor(1000))) "
                             "__capture_ctx_init(void) {\n"
                          << "\t__capture_ctx = __tovan_capture_init(\"axpy\", "
                          << c_string_literal(captures.string()) << ");\n}\n\n"
                          << "extern \"C\" void axpy(double* a, int64_t n)\n{\n"
                          << body.str() << "}\n";
    const fs::path library = dir / "libaxpy.so";
    const std::string lib_dir = VELK_RUNTIME_LIBRARY_DIR;
    // With -Wall and -Werror, even a warning caused by the plans' text fails the test. The rpath
    // lets the loader find the runtime library when the result is opened.
    const test_support::CommandResult compiled = test_support::run_command(
        {"clang++-19", "-shared", "-fPIC", "-O2", "-Wall", "-Werror",
         std::string("-I") + VELK_RUNTIME_INCLUDE_DIR, source.string(), "-o", library.string(),
         "-L" + lib_dir, "-Wl,-rpath," + lib_dir, "-ltovan_rtl", "-lquillon"});
    ASSERT_EQ(compiled.status, 0) << compiled.output << "\n" << read_file(source);

    // RTLD_NOW resolves function references at load time, so an undefined runtime function is
    // reported here and not in the middle of a call. Looking up symbols through this handle also
    // searches the libraries it depends on, which is how the runtime's own functions are found
    // below.
    void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << dlerror();
    auto kernel = reinterpret_cast<Kernel>(dlsym(handle, "axpy"));
    auto num_regions = reinterpret_cast<NumRegions>(
        dlsym(handle, "__tovan_instrumentation_num_regions"));
    auto region = reinterpret_cast<Region>(dlsym(handle, "__tovan_instrumentation_region"));
    auto metric = reinterpret_cast<RegionMetric>(
        dlsym(handle, "__tovan_instrumentation_region_metric"));
    ASSERT_TRUE(kernel && num_regions && region && metric);

    double a[4] = {1, 2, 3, 4};
    // Each call doubles the array, so a[3] goes from 4 to 8 to 16. The second call is also what
    // separates the last metric value from the sum.
    kernel(a, 4);
    kernel(a, 4);
    EXPECT_EQ(a[3], 16);

    // Other tests of this program may have regions too: find ours by its id.
    bool found = false;
    for (size_t i = 0; i < num_regions(); ++i) {
        __tovan_region_summary_t s{};
        ASSERT_EQ(region(i, &s), 0);
        if (std::strcmp(s.region_uuid, "axpy_12") != 0) continue;
        found = true;
        EXPECT_EQ(s.executions, 2u);
        EXPECT_GT(s.total_ns, 0u);
        EXPECT_STREQ(s.element_type, "for");
        double last = 0, sum = 0;
        ASSERT_EQ(metric(i, "flop", &last, &sum), 0);
        // The metric expression n is 4 in both calls: the last value is 4 and the sum over two
        // executions is 8.
        EXPECT_EQ(last, 4);
        EXPECT_EQ(sum, 8);
    }
    EXPECT_TRUE(found);

    // Only the first execution is captured by default.
    const fs::path exec = captures / "axpy" / "region_12" / "exec_0";
    std::istringstream manifest(read_file(exec / "manifest.txt"));
    std::vector<std::string> args;
    for (std::string line; std::getline(manifest, line);) {
        // Other manifest lines are skipped, and the rest are sorted so that the order of writing
        // does not matter.
        if (line.rfind("arg ", 0) == 0) args.push_back(line);
    }
    std::sort(args.begin(), args.end());
    EXPECT_EQ(args, (std::vector<std::string>{"arg 0 in 15 32 arg_0.in.bin",
                                              "arg 0 out 15 32 arg_0.out.bin",
                                              "arg 1 in 5 8 arg_1.in.bin"}));
    // These are the values around the first call. Had the second call overwritten the capture, the
    // files would hold 2, 4, 6, 8 and 4, 8, 12, 16 instead.
    const double before[4] = {1, 2, 3, 4}, after[4] = {2, 4, 6, 8};
    const std::int64_t n = 4;
    EXPECT_EQ(read_file(exec / "arg_0.in.bin"),
              std::string(reinterpret_cast<const char*>(before), sizeof before));
    EXPECT_EQ(read_file(exec / "arg_0.out.bin"),
              std::string(reinterpret_cast<const char*>(after), sizeof after));
    EXPECT_EQ(read_file(exec / "arg_1.in.bin"),
              std::string(reinterpret_cast<const char*>(&n), sizeof n));
    EXPECT_FALSE(fs::exists(exec.parent_path() / "exec_1"));

    dlclose(handle);
    // The directory stays behind after a failed check, so the generated source and captures can be
    // inspected.
    if (!HasFailure()) fs::remove_all(dir);
}

} // namespace
} // namespace velk::codegen
