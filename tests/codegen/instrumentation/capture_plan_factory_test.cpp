// The capture plans the analyses choose: which loops are regions and what of each is recorded.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "analysis/analysis_manager.h"
#include "builder/structured_velk_builder.h"
#include "codegen/generated_code.h"
#include "codegen/instrumentation/arg_capture_plan.h"
#include "types/pointer.h"
#include "types/scalar.h"

namespace velk::codegen {
namespace {

namespace scf = structured_control_flow;
using symbolic::Symbol;
using types::PrimitiveType;
using types::Scalar;

Symbol sym(const char* name) {
    return symbolic::symbol(name);
}

// Holds a function named "cap" with the helpers to fill it. The name matters to the test that
// reads a manifest, where it is a folder of the path.
struct Capture {
    builder::StructuredVELKBuilder b{"cap", FunctionType_CPU};
    // Bound to the builder's function, so b has to be declared first.
    StructuredVELK& f = b.subject();

    // end is an expression, so a loop can run to a symbol such as n or to a constant such as 4.
    // The variable must already be a container.
    scf::For& loop(scf::Sequence& parent, const char* var, const symbolic::Expression& end) {
        return b.add_for(parent, sym(var), symbolic::Lt(sym(var), end), symbolic::integer(0),
                         symbolic::add(sym(var), symbolic::integer(1)));
    }
    // out[index] = 2 * in[index...] through one tasklet.
    void twice(scf::Sequence& parent, const std::string& in, const symbolic::Subset& in_index,
               const types::IType& in_type, const std::string& out,
               const symbolic::Subset& out_index, const types::IType& out_type) {
        const Scalar f64(PrimitiveType::Double);
        auto& block = b.add_block(parent);
        auto& t = b.add_tasklet(block, data_flow::fp_mul, "_out", {"_in1", "_in2"});
        b.add_computational_memlet(block, b.add_access(block, in), t, "_in1", in_index, in_type);
        b.add_computational_memlet(block, b.add_constant(block, "2.0", f64), t, "_in2", {}, f64);
        b.add_computational_memlet(block, t, "_out", b.add_access(block, out), out_index,
                                   out_type);
    }

    // Builds the analyses anew for the function as it stands, so containers and loops added since
    // the last call are taken into account. The summary line that planning prints is caught and
    // handed back in printed, where an empty text means that nothing was printed.
    ArgCapturePlan::Variables variables_of(scf::ControlFlowNode& node, std::string& printed) {
        analysis::AnalysisManager manager(f);
        testing::internal::CaptureStdout();
        auto variables = ArgCapturePlan::create_capture_plan(f, manager, node);
        printed = testing::internal::GetCapturedStdout();
        return variables;
    }
};

// A plain copy of a variable's plan that can be compared with ==. The size is held as printed
// text, so an expected value can be written as "8*max(0, n)".
struct Entry {
    std::string name;
    bool in, out;
    int index;
    bool external;
    PrimitiveType inner;
    std::string size;
    bool scalar;
    bool operator==(const Entry&) const = default;
};

// Keeps the order in which the variables are iterated, so a comparison also checks that order.
std::vector<Entry> entries(const ArgCapturePlan::Variables& variables) {
    std::vector<Entry> result;
    for (const auto& [name, v] : variables) {
        // Reads through size, so this must not be used on a plan with an omitted variable, whose
        // size is null.
        result.push_back({name, v.capture_input, v.capture_output, v.arg_idx, v.is_external,
                          v.inner_type, v.size->__str__(), v.is_scalar});
    }
    return result;
}

// "a" read and written and recorded at both ends, "n" only read and recorded at entry, by
// address; indexes in name order.
TEST(CapturePlanFactory, ArgumentsInNameOrder) {
    Capture x;
    const Scalar f64(PrimitiveType::Double);
    const types::Pointer doubles(f64);
    x.b.add_container("a", doubles, true);
    x.b.add_container("n", Scalar(PrimitiveType::Int64), true);
    x.b.add_container("i", Scalar(PrimitiveType::Int64));
    auto& loop = x.loop(x.f.root(), "i", sym("n"));
    // Reads and writes a[i], so a counts as both input and output.
    x.twice(loop.root(), "a", {sym("i")}, doubles, "a", {sym("i")}, doubles);

    std::string printed;
    const auto variables = x.variables_of(loop, printed);
    EXPECT_EQ(printed, "Created capture plan for 2 arguments.\n");
    // The loop covers max(0, n) doubles: n = 3 gives 24 bytes, and a negative n gives 0 instead of
    // a negative size. The loop variable i is missing because nothing outside the loop uses it.
    EXPECT_EQ(entries(variables),
              (std::vector<Entry>{{"a", true, true, 0, false, PrimitiveType::Double, "8*max(0, n)", false},
                                  {"n", true, false, 1, false, PrimitiveType::Int64, "8", true}}));

    // Caught only to keep the summary line out of the test's own output.
    testing::internal::CaptureStdout();
    auto plan = ArgCapturePlan::outermost_loops_plan(x.f);
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(plan->regions().size(), 1u);
    // Regions are keyed by the address of the node, so the loop built above is the key itself.
    EXPECT_EQ(entries(plan->regions().at(&loop)), entries(variables));
    // Generation needs the capture folder once the plan has regions. Nothing is written to this
    // path here, as the source is only read as text.
    x.f.add_metadata("arg_capture_path", "/tmp/captures");
    auto timing = InstrumentationPlan::none(x.f);
    const std::string source = test_support::generate_files(x.f, *timing, *plan).source;
    // The calls carry the loop's element id, which ties a record to its region.
    const std::string id = std::to_string(loop.element_id());
    // The max of the size expression becomes __tovan_max in the generated code.
    EXPECT_NE(source.find("__tovan_capture_raw(__capture_ctx, 0, a, 8*__tovan_max(0, n), 15, false, " + id + ");"),
              std::string::npos);
    EXPECT_NE(source.find("__tovan_capture_raw(__capture_ctx, 1, &n, 8, 5, false, " + id + ");"),
              std::string::npos);
    EXPECT_NE(source.find("__tovan_capture_raw(__capture_ctx, 0, a, 8*__tovan_max(0, n), 15, true, " + id + ");"),
              std::string::npos);
    // n is only read, so no exit call may carry its index.
    EXPECT_EQ(source.find(", 1, &n, 8, 5, true"), std::string::npos);

    // The whole function as the region sees the same two arguments.
    testing::internal::CaptureStdout();
    // Takes the root sequence as the one region instead of the loops, hence the different key
    // below.
    auto root = ArgCapturePlan::root(x.f);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Created capture plan for 2 arguments.\n");
    EXPECT_EQ(entries(root->regions().at(&x.f.root())), entries(variables));
}

// b[i - 1] reads before b's start at i = 0 as far as anyone can tell: the pointer may be a slice
// or a stack array, so no size of it can be asked at run time. b is named in the manifest
// instead of recorded, and a is recorded as ever.
TEST(CapturePlanFactory, APointerWithoutExtentIsOmittedWithItsReason) {
    Capture x;
    const Scalar f64(PrimitiveType::Double);
    const types::Pointer doubles(f64);
    x.b.add_container("a", doubles, true);
    x.b.add_container("b", doubles, true);
    x.b.add_container("n", Scalar(PrimitiveType::Int64), true);
    x.b.add_container("i", Scalar(PrimitiveType::Int64));
    auto& loop = x.loop(x.f.root(), "i", sym("n"));
    // At i = 0 the index is -1, so the accesses do not give a range that starts at the pointer.
    x.twice(loop.root(), "b", {symbolic::sub(sym("i"), symbolic::integer(1))}, doubles, "a",
            {sym("i")}, doubles);

    std::string printed;
    const auto variables = x.variables_of(loop, printed);
    // b is counted although it will not be recorded. It keeps index 1, and the omit call below
    // uses that index.
    EXPECT_EQ(printed, "Created capture plan for 3 arguments.\n");
    ASSERT_EQ(variables.size(), 3u);
    EXPECT_TRUE(variables.at("a").omitted.empty());
    // A null size and a filled reason go together for b, while a, checked above, has no reason.
    EXPECT_TRUE(variables.at("b").size.is_null());
    EXPECT_EQ(variables.at("b").omitted, "the extent of b is not known from its accesses");

    testing::internal::CaptureStdout();
    auto plan = ArgCapturePlan::outermost_loops_plan(x.f);
    testing::internal::GetCapturedStdout();
    x.f.add_metadata("arg_capture_path", "/tmp/captures");
    auto timing = InstrumentationPlan::none(x.f);
    const std::string source = test_support::generate_files(x.f, *timing, *plan).source;
    const std::string id = std::to_string(loop.element_id());
    EXPECT_NE(source.find("__tovan_capture_omit(__capture_ctx, 1, \"the extent of b is not known "
                          "from its accesses\", " + id + ");"),
              std::string::npos);
    // Index 1 must appear in the omit call alone; a raw capture would need a size that is not
    // known.
    EXPECT_EQ(source.find("__tovan_capture_raw(__capture_ctx, 1,"), std::string::npos);
    EXPECT_EQ(source.find("malloc_usable_size"), std::string::npos);
    EXPECT_NE(source.find("__tovan_capture_raw(__capture_ctx, 0, a, 8*__tovan_max(0, n), 15, true, " + id + ");"),
              std::string::npos);

    // Called on stack arrays, b pointing past the start of its own: runs and is recorded.
    const std::filesystem::path captures = std::filesystem::path(testing::TempDir()) /
                                           ("velk_omitted_" + std::to_string(getpid()));
    // Clears what an earlier run with the same process id may have left, so the manifest read
    // below comes from this run.
    std::filesystem::remove_all(captures);
    // Set before the function is generated again by CompiledFunction, so the library writes to the
    // folder read below.
    x.f.add_metadata("arg_capture_path", captures.string());
    test_support::CompiledFunction compiled(x.f, *timing, *plan);
    double a[3] = {0, 0, 0};
    double b[4] = {1, 2, 3, 4};
    // Passing b + 1 makes index -1 valid: i = 0, 1, 2 read the array's elements 0, 1 and 2, that
    // is 1, 2 and 3, and doubling gives 2, 4 and 6. The last element is not read.
    compiled.get<void(double*, double*, std::int64_t)>()(a, b + 1, 3);
    EXPECT_EQ(std::vector<double>(a, a + 3), (std::vector<double>{2, 4, 6}));
    // The path is made of the function's name, the region's id and the number of the execution;
    // one call leaves exec_0.
    std::ifstream in(captures / "cap" / ("region_" + id) / "exec_0" / "manifest.txt");
    std::stringstream manifest;
    manifest << in.rdbuf();
    // The line breaks around the text make it match a whole line of the manifest.
    EXPECT_NE(manifest.str().find("\nomit 1 the extent of b is not known from its accesses\n"),
              std::string::npos)
        << manifest.str();
    // 24 bytes are the three doubles of a, from 8 * max(0, 3).
    EXPECT_NE(manifest.str().find("\narg 0 out 15 24 arg_0.out.bin\n"), std::string::npos);
    std::filesystem::remove_all(captures);
}

// A container used outside the loop as well is an argument; one the loop keeps to itself is
// not. An external is recorded by its address.
TEST(CapturePlanFactory, LocalNonLocalAndExternalContainers) {
    Capture x;
    const Scalar f64(PrimitiveType::Double);
    x.b.add_container("i", Scalar(PrimitiveType::Int64));
    x.b.add_container("s", f64);
    x.b.add_container("t", f64);
    x.b.add_external("g", f64, LinkageType_External);
    // This use of s outside the loop is what makes it an argument; without it s would be as local
    // as t.
    x.b.add_block(x.f.root(), {{sym("s"), symbolic::integer(1)}});
    auto& loop = x.loop(x.f.root(), "i", symbolic::integer(4));
    // t = 2 * g and then s = 2 * t: t is written and read inside the loop only, so it is left out
    // of the plan.
    x.twice(loop.root(), "g", {}, f64, "t", {}, f64);
    x.twice(loop.root(), "t", {}, f64, "s", {}, f64);

    std::string printed;
    // The loop never reads s, yet it is expected as input as well as output. g is only read, so it
    // is an input alone.
    EXPECT_EQ(entries(x.variables_of(loop, printed)),
              (std::vector<Entry>{{"g", true, false, 0, true, PrimitiveType::Double, "8", true},
                                  {"s", true, true, 1, false, PrimitiveType::Double, "8", true}}));
}

TEST(CapturePlanFactory, RegionsWithoutVariables) {
    Capture x;
    const Scalar f64(PrimitiveType::Double);
    const types::Pointer row(f64);
    // The cast picks the constructor that takes a pointee type. Passing row as it is would copy it
    // and give a pointer to double, not a pointer to a pointer.
    const types::Pointer table(static_cast<const types::IType&>(row));
    x.b.add_container("P", table, true);
    x.b.add_container("i", Scalar(PrimitiveType::Int64));
    x.b.add_container("j", Scalar(PrimitiveType::Int64));
    x.b.add_container("k", Scalar(PrimitiveType::Int64));
    // Rows behind pointers: no single block of memory to record.
    auto& rows = x.loop(x.f.root(), "i", symbolic::integer(4));
    // P[i][0] goes through two pointers, and the rows may lie anywhere in memory.
    x.twice(rows.root(), "P", {sym("i"), symbolic::integer(0)}, table, "P",
            {sym("i"), symbolic::integer(0)}, table);
    // Nothing from outside the loop.
    auto& own = x.loop(x.f.root(), "j", symbolic::integer(4));
    // k and j are used nowhere else, so this loop has no arguments at all.
    x.b.add_block(own.root(), {{sym("k"), sym("j")}});

    std::string printed;
    // Both results are empty, but the printed text tells them apart: planning gives up on rows
    // without a summary, while own gets a plan with 0 arguments.
    EXPECT_TRUE(x.variables_of(rows, printed).empty());
    EXPECT_EQ(printed, "");
    EXPECT_TRUE(x.variables_of(own, printed).empty());
    EXPECT_EQ(printed, "Created capture plan for 0 arguments.\n");

    testing::internal::CaptureStdout();
    auto plan = ArgCapturePlan::outermost_loops_plan(x.f);
    // One line for two loops: it comes from own, as rows prints nothing.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Created capture plan for 0 arguments.\n");
    // Both are still regions, framed by the enable and end calls.
    EXPECT_TRUE(plan->should_instrument(rows));
    EXPECT_TRUE(plan->should_instrument(own));
}

TEST(CapturePlanFactory, FunctionWithoutLoopsHasNoCaptureContext) {
    Capture x;
    x.b.add_container("k", Scalar(PrimitiveType::Int64));
    // A single assignment with no loop around it, so planning finds no region and prints nothing.
    x.b.add_block(x.f.root(), {{sym("k"), symbolic::integer(1)}});
    testing::internal::CaptureStdout();
    auto plan = ArgCapturePlan::outermost_loops_plan(x.f);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_TRUE(plan->regions().empty());
    auto timing = InstrumentationPlan::none(x.f);
    // No metadata: a capture context would need the capture folder.
    const std::string source = test_support::generate_files(x.f, *timing, *plan).source;
    // With no regions the generated code must not mention the context at all, neither its setup
    // nor its use.
    EXPECT_EQ(source.find("__capture_ctx"), std::string::npos);
}

} // namespace
} // namespace velk::codegen
