// The instrumentation plan of outermost loops and the region information the loop dispatchers
// give it.

#include <gtest/gtest.h>

#include <string>

#include "builder/structured_velk_builder.h"
#include "codegen/generated_code.h"
#include "codegen/instrumentation/instrumentation_plan.h"
#include "types/pointer.h"
#include "types/scalar.h"

namespace velk::codegen {
namespace {

namespace scf = structured_control_flow;
using symbolic::Symbol;

// Builds small functions named f out of loops. The reference f is bound to the builder's subject,
// so b must be declared before it. The containers i, j and k exist up front because the loops and
// block assignments below refer to them by name.
struct Loops {
    builder::StructuredVELKBuilder b{"f", FunctionType_CPU};
    StructuredVELK& f = b.subject();

    Loops() {
        for (const char* name : {"i", "j", "k"}) {
            b.add_container(name, types::Scalar(types::PrimitiveType::Int64));
        }
    }
    // Makes a loop running var from 0 while var < 4 in steps of 1, so 4 iterations. Loops nested
    // in one another need different variables, which is why the name is a parameter.
    scf::For& add_for(scf::Sequence& parent, const char* var) {
        const Symbol v = symbolic::symbol(var);
        return b.add_for(parent, v, symbolic::Lt(v, symbolic::integer(4)), symbolic::integer(0),
                         symbolic::add(v, symbolic::integer(1)));
    }
    // The schedule is handed on exactly as spelled. That lets a test tell "CUDA" from "cuda".
    scf::Map& add_map(scf::Sequence& parent, const std::string& schedule) {
        const Symbol v = symbolic::symbol("i");
        return b.add_map(parent, v, symbolic::Lt(v, symbolic::integer(4)), symbolic::integer(0),
                         symbolic::add(v, symbolic::integer(1)), scf::ScheduleType(schedule));
    }
    // The break gives the otherwise endless loop a way out and keeps its body from being empty.
    scf::While& add_while(scf::Sequence& parent) {
        auto& loop = b.add_while(parent);
        b.add_break(loop.root());
        return loop;
    }
};

// Building the plan prints one summary line to stdout, so the capture has to start before the call
// and be read right after it. A wrong line is recorded as a failure, but the plan is still
// returned and the caller's checks still run.
std::unique_ptr<InstrumentationPlan> plan_printing(StructuredVELK& f, const std::string& line) {
    testing::internal::CaptureStdout();
    auto plan = InstrumentationPlan::outermost_loops_plan(f);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), line);
    return plan;
}

// Six of the eight elements are expected as regions: the inner for is covered by its parent, and
// the block is no loop. Among the schedules used here only the exact spelling "CUDA" selects the
// CUDA event set; lower-case "cuda" falls back to CPU like the others.
TEST(OutermostLoopsPlan, EveryOutermostLoopWithItsEventSet) {
    Loops x;
    auto& outer = x.add_for(x.f.root(), "i");
    auto& inner = x.add_for(outer.root(), "j");
    auto& cuda = x.add_map(x.f.root(), "CUDA");
    auto& cuda_lower = x.add_map(x.f.root(), "cuda");
    auto& parallel = x.add_map(x.f.root(), "CPU_PARALLEL");
    auto& highway = x.add_map(x.f.root(), "HIGHWAY");
    auto& loop = x.add_while(x.f.root());
    auto& block = x.b.add_block(x.f.root());

    auto plan = plan_printing(x.f, "Created instrumentation plan for 6 nodes.\n");
    using E = InstrumentationEventType;
    // Comparing the whole container catches a surplus region as well as a missing one or a wrong
    // event type. The keys are node addresses, so the references returned by the builder identify
    // the loops directly.
    EXPECT_EQ(plan->regions(), (InstrumentationPlan::Regions{{&outer, E::CPU},
                                                             {&cuda, E::CUDA},
                                                             {&cuda_lower, E::CPU},
                                                             {&parallel, E::CPU},
                                                             {&highway, E::CPU},
                                                             {&loop, E::CPU}}));
    EXPECT_FALSE(plan->should_instrument(inner));
    EXPECT_FALSE(plan->should_instrument(block));
}

TEST(OutermostLoopsPlan, FunctionWithoutLoopsCallsNoRuntime) {
    Loops x;
    // The block holds an assignment, so there is real code to generate, yet no loop for the plan
    // to pick up.
    x.b.add_block(x.f.root(), {{symbolic::symbol("i"), symbolic::integer(1)}});
    auto plan = plan_printing(x.f, "Created instrumentation plan for 0 nodes.\n");
    auto capture = ArgCapturePlan::none(x.f);
    const std::string source = test_support::generate_files(x.f, *plan, *capture).source;
    // The prefix is shared by the record type, the variables and the runtime calls, so a single
    // search shows that neither plan left a trace in the source.
    EXPECT_EQ(source.find("__tovan_"), std::string::npos) << source;
}

// The record of each loop carries the summary of its nest; a while loop has no metric.
TEST(OutermostLoopsPlan, RegionsCarryTheirLoopSummaries) {
    Loops x;
    auto& nest = x.add_for(x.f.root(), "i");
    // The nest becomes for i, for j, while: three loops, two of them fors, three levels deep.
    x.add_while(x.add_for(nest.root(), "j").root());
    auto& map = x.add_map(x.f.root(), "SEQUENTIAL");
    x.b.add_block(map.root(), {{symbolic::symbol("k"), symbolic::symbol("i")}});
    auto& loop = x.add_while(x.f.root());

    // The summary line is swallowed here and not compared, since this test is about the generated
    // source.
    testing::internal::CaptureStdout();
    auto plan = InstrumentationPlan::outermost_loops_plan(x.f);
    testing::internal::GetCapturedStdout();
    auto capture = ArgCapturePlan::none(x.f);
    const std::string source = test_support::generate_files(x.f, *plan, *capture).source;

    // Reads the fields of one loop's record back out of the generated source and joins the values
    // with blanks, so a whole record can be compared as one string. The element id in the prefix
    // keeps the records of different loops apart. A field that is not found returns a "missing"
    // text naming it, which then shows up in the failure message.
    auto record = [&](const scf::ControlFlowNode& node) {
        const std::string md = "__tovan_f_" + std::to_string(node.element_id()) + "_md.";
        std::string fields;
        for (const char* field : {"element_type", "target_type", "loopnest_index", "num_loops",
                                  "num_maps", "num_fors", "num_whiles", "max_depth",
                                  "is_perfectly_nested", "is_perfectly_parallel",
                                  "is_elementwise", "has_side_effects"}) {
            const auto at = source.find(md + field + " = ");
            if (at == std::string::npos) return "missing " + std::string(field);
            // Skips the prefix, the field name and the three characters of " = ", which leaves the
            // position of the value; the value runs up to the semicolon. For "num_loops = 3;" this
            // yields "3".
            const auto value = at + md.size() + std::string(field).size() + 3;
            fields += source.substr(value, source.find(';', value) - value) + " ";
        }
        return fields;
    };
    // Read in the order of the field list: nest 0, 3 loops, 0 maps, 2 fors, 1 while, depth 3,
    // perfectly nested, and 0 for the last three flags. The third value counts outermost loops in
    // program order, so the map and the last while get 1 and 2.
    EXPECT_EQ(record(nest), "\"for\" \"SEQUENTIAL\" 0 3 0 2 1 3 1 0 0 0 ") << source;
    EXPECT_EQ(record(map), "\"map\" \"SEQUENTIAL\" 1 1 1 0 0 1 1 1 1 0 ") << source;
    EXPECT_EQ(record(loop), "\"while\" \"SEQUENTIAL\" 2 1 0 0 1 1 1 0 0 0 ") << source;

    // The operation count where generated code can evaluate it: none for a while loop or a
    // nest holding one.
    auto metric = [&](const scf::ControlFlowNode& node) {
        const std::string call = "__tovan_instrumentation_metric(__tovan_f_" +
                                 std::to_string(node.element_id()) + "_id, \"flop\", ";
        const auto at = source.find(call);
        if (at == std::string::npos) return std::string("none");
        const auto value = at + call.size();
        return source.substr(value, source.find(");\n", value) - value);
    };
    EXPECT_EQ(metric(nest), "none");
    // The map's body only assigns a symbol, so its count is known to be 0, and the metric is still
    // reported.
    EXPECT_EQ(metric(map), "0");
    EXPECT_EQ(metric(loop), "none");
    // The handle text includes the closing bracket and the line break, so the search below
    // succeeds only if finalize directly follows exit, with no metric call between them.
    const std::string handle = "__tovan_f_" + std::to_string(loop.element_id()) + "_id);\n";
    EXPECT_NE(source.find("__tovan_instrumentation_exit(" + handle +
                          "    __tovan_instrumentation_finalize(" + handle),
              std::string::npos)
        << source;
}

// The count is spelled over the function's symbols: two operations per iteration of n.
TEST(OutermostLoopsPlan, FlopCountOfALoop) {
    Loops x;
    const types::Scalar f64(types::PrimitiveType::Double);
    const types::Pointer doubles(f64);
    x.b.add_container("A", doubles, true);
    x.b.add_container("n", types::Scalar(types::PrimitiveType::Int64), true);
    const Symbol i = symbolic::symbol("i");
    auto& loop = x.b.add_for(x.f.root(), i, symbolic::Lt(i, symbolic::symbol("n")),
                             symbolic::integer(0), symbolic::add(i, symbolic::integer(1)));
    auto& block = x.b.add_block(loop.root());
    // A fused multiply-add counts as two operations although it is one tasklet. All three inputs
    // and the output use A[i], and the loop runs i from 0 to n - 1, which gives 2*n in total.
    auto& fma = x.b.add_tasklet(block, data_flow::fp_fma, "_out", {"_in1", "_in2", "_in3"});
    for (const char* in : {"_in1", "_in2", "_in3"}) {
        x.b.add_computational_memlet(block, x.b.add_access(block, "A"), fma, in, {i}, doubles);
    }
    x.b.add_computational_memlet(block, fma, "_out", x.b.add_access(block, "A"), {i}, doubles);

    testing::internal::CaptureStdout();
    auto plan = InstrumentationPlan::outermost_loops_plan(x.f);
    testing::internal::GetCapturedStdout();
    auto capture = ArgCapturePlan::none(x.f);
    const std::string source = test_support::generate_files(x.f, *plan, *capture).source;
    const std::string handle = "__tovan_f_" + std::to_string(loop.element_id()) + "_id";
    // The match spans exit, metric and finalize with their indentation, so it fixes their order
    // and the spelling 2*n. The symbol n must be visible at that point in the generated function,
    // since the count is evaluated there at run time.
    EXPECT_NE(source.find("__tovan_instrumentation_exit(" + handle + ");\n    " +
                          "__tovan_instrumentation_metric(" + handle + ", \"flop\", 2*n);\n    " +
                          "__tovan_instrumentation_finalize(" + handle + ");"),
              std::string::npos)
        << source;
}

} // namespace
} // namespace velk::codegen
