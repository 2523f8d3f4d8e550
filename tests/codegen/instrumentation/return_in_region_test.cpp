// A return inside a timed and captured loop must close the regions it leaves: their epilogues
// after the loop never run.

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "builder/structured_velk_builder.h"
#include "codegen/generated_code.h"
#include "codegen/instrumentation/plan_fixture.h"
#include "tovan_rtl/tovan_rtl.h"
#include "types/pointer.h"
#include "types/scalar.h"

namespace velk::codegen {
namespace {

namespace fs = std::filesystem;
namespace scf = structured_control_flow;
using symbolic::Symbol;
using types::PrimitiveType;

Symbol sym(const char* name) {
    return symbolic::symbol(name);
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// What the runtime library folded for one region; executions -1 when it never saw it.
struct Folded {
    long long executions = -1;
    std::string element_type;
};

// Looks up a region by uuid in the runtime library that the compiled function uses, so the numbers
// come from the instance that ran the code. The default result is returned when nothing matches,
// which makes a region that was not recorded fail a comparison with a real count.
Folded folded(const test_support::CompiledFunction& compiled, const std::string& uuid) {
    auto num_regions = reinterpret_cast<decltype(&__tovan_instrumentation_num_regions)>(
        compiled.symbol("__tovan_instrumentation_num_regions"));
    auto region = reinterpret_cast<decltype(&__tovan_instrumentation_region)>(
        compiled.symbol("__tovan_instrumentation_region"));
    Folded result;
    for (size_t i = 0; i < num_regions(); ++i) {
        __tovan_region_summary_t s{};
        if (region(i, &s) == 0 && uuid == s.region_uuid) {
            result.executions = static_cast<long long>(s.executions);
            result.element_type = s.element_type;
        }
    }
    return result;
}

// i = 0; while (1) { if (i >= n) return; A[i] = 2 * A[i]; i = i + 1; }
struct EarlyReturn {
    // The reference f needs b to be constructed first. loop and check are filled in by the
    // constructor and point to nodes of the function that b builds, so they are meant for use
    // while this object lives.
    builder::StructuredVELKBuilder b{"early", FunctionType_CPU};
    StructuredVELK& f = b.subject();
    scf::While* loop;
    scf::IfElse* check;

    EarlyReturn() {
        const types::Scalar f64(PrimitiveType::Double);
        // Passing true makes A and n arguments of the function, in this order, which gives the
        // signature void(double*, int64_t) used in the test. i is added without it and stays a
        // local variable.
        b.add_container("A", types::Pointer(f64), true);
        b.add_container("n", types::Scalar(PrimitiveType::Int64), true);
        b.add_container("i", types::Scalar(PrimitiveType::Int64));
        auto& root = f.root();
        b.add_block(root, {{sym("i"), symbolic::integer(0)}});
        loop = &b.add_while(root);
        check = &b.add_if_else(loop->root());
        // This is the if-else's only case, so while i < n control falls through to the block after
        // it. The return is the only exit from the loop, and therefore every call leaves through
        // it.
        b.add_return(b.add_case(*check, symbolic::Ge(sym("i"), sym("n"))), "");
        // The block's assignment of i + 1 takes effect after its tasklet, so both memlets use the
        // old i. Otherwise the first call would skip A[0], and the expected results below would
        // not hold.
        auto& body = b.add_block(loop->root(), {{sym("i"), symbolic::add(sym("i"), symbolic::integer(1))}});
        auto& twice = b.add_tasklet(body, data_flow::fp_mul, "_out", {"_in1", "_in2"});
        const types::Pointer array(f64);
        b.add_computational_memlet(body, b.add_access(body, "A"), twice, "_in1", {sym("i")}, array);
        b.add_computational_memlet(body, b.add_constant(body, "2.0", f64), twice, "_in2", {}, f64);
        b.add_computational_memlet(body, twice, "_out", b.add_access(body, "A"), {sym("i")}, array);
    }
};

TEST(ReturnInRegion, ClosesEveryEnclosingRegionInnermostFirst) {
    const fs::path captures = fs::path(testing::TempDir()) /
                              ("velk_return_in_region_" + std::to_string(getpid()));
    fs::remove_all(captures);
    EarlyReturn x;
    // The generated code takes its capture directory from this metadata, so it has to be set
    // before the function is compiled.
    x.f.add_metadata("arg_capture_path", captures.string());

    testing::internal::CaptureStdout();
    auto timing = InstrumentationPlan::outermost_loops_plan(x.f);
    testing::internal::GetCapturedStdout();
    // The outermost-loops plan holds just the while loop. Adding the if-else by hand creates a
    // second timing region inside the first, so the return has two of them to close, plus the
    // capture.
    timing->update(*x.check, InstrumentationEventType::NONE);
    ArgCapturePlan::Variables variables;
    // Only A is captured, on entry and exit, with 8 * n bytes. The exit bytes are the interesting
    // part: they can only be written by the closing code placed before the return.
    variables.emplace("A", CaptureVarPlan(true, true, 0, false, PrimitiveType::Double,
                                          symbolic::mul(symbolic::integer(8), sym("n")), false));
    test_support::TestCapturePlan capture(x.f, {{x.loop, variables}});

    test_support::CompiledFunction compiled(x.f, *timing, capture);
    const std::string& source = compiled.files().source;
    const std::string loop_id = std::to_string(x.loop->element_id());
    const std::string check_id = std::to_string(x.check->element_id());
    // Before the return: the if-else's epilogue, then the loop's timing, then its capture.
    const std::vector<std::string> order = {
        "if(n <= i)",
        "__tovan_instrumentation_finalize(__tovan_early_" + check_id + "_id);",
        "__tovan_instrumentation_finalize(__tovan_early_" + loop_id + "_id);",
        "if (__tovan_cap_en_" + loop_id + "){",
        "__tovan_capture_raw(__capture_ctx, 0, A, 8*n, 15, true, " + loop_id + ");",
        "__tovan_capture_end(__capture_ctx);",
        "return ;",
    };
    // Each search starts behind the previous match, so the markers must occur in exactly this
    // order and not merely somewhere in the source. A missing marker stops the test, since later
    // positions would mean nothing.
    std::size_t at = 0;
    for (const std::string& marker : order) {
        const auto found = source.find(marker, at);
        ASSERT_NE(found, std::string::npos) << marker << "\n" << source;
        at = found + marker.size();
    }

    auto early = compiled.get<void(double*, std::int64_t)>();
    std::vector<double> a{1, 2, 3};
    early(a.data(), 3);
    // The second call covers two elements only: 1, 2, 3 becomes 2, 4, 6 after the first call and
    // 4, 8, 6 after this one.
    early(a.data(), 2);
    EXPECT_EQ(a, (std::vector<double>{4, 8, 6}));

    const Folded loop = folded(compiled, "early_" + loop_id);
    // Both calls left through the return, so a count of 2 shows that the closing code ran on that
    // path each time.
    EXPECT_EQ(loop.executions, 2);
    EXPECT_EQ(loop.element_type, "while");
    // One execution per test of the condition: 4 in the first call, 3 in the second.
    EXPECT_EQ(folded(compiled, "early_" + check_id).executions, 7);

    // The first call was recorded completely, exit bytes included.
    const fs::path exec = captures / "early" / ("region_" + loop_id) / "exec_0";
    // The size is 8 * n with n = 3 from the first call, hence 24 bytes.
    EXPECT_NE(read_file(exec / "manifest.txt").find("arg 0 out 15 24 arg_0.out.bin"),
              std::string::npos);
    // The state after the first call, not the final 4, 8, 6, which shows that exec_0 was completed
    // before the second call started.
    const double after[3] = {2, 4, 6};
    EXPECT_EQ(read_file(exec / "arg_0.out.bin"),
              std::string(reinterpret_cast<const char*>(after), sizeof after));
    if (!HasFailure()) fs::remove_all(captures);
}

} // namespace
} // namespace velk::codegen
