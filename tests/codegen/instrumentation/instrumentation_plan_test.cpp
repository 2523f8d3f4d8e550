/*
 * Checks the C++ text that an InstrumentationPlan prints around an element, without compiling any
 * of it. Each test starts from an empty plan, registers a hand-made node with update, and lets
 * begin_instrumentation and end_instrumentation print into a PrettyPrinter whose string is then
 * compared. The node supplies the id and source span, the function's metadata supplies the file
 * paths, and an InstrumentationInfo supplies the loop summary and metrics. update has to come
 * before begin or end, because both throw for an element the plan does not hold.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "codegen/instrumentation/plan_fixture.h"

namespace velk::codegen {
namespace {

using test_support::TestNode;

// The extension and the plan are both built from function, and members are initialised in
// declaration order, so function has to stay first. gtest constructs a new fixture for each test,
// so metadata and plan updates do not carry over from one test to the next.
struct InstrumentationPlanTest : testing::Test {
    StructuredVELK function{"axpy", FunctionType_CPU};
    CPPLanguageExtension extension{function, ""};
    std::unique_ptr<InstrumentationPlan> plan = InstrumentationPlan::none(function);

    // Fills in a summary for a two-deep perfect nest of one for and one map. The while count and
    // the remaining flags keep their defaults, which the full-text test below expects to see
    // printed as 0.
    static InstrumentationInfo loop_info(std::uint64_t id, InstrumentationInfo::Metrics metrics) {
        analysis::LoopInfo loop;
        loop.loopnest_index = 0;
        loop.element_id = id;
        loop.num_loops = 2;
        loop.num_fors = 1;
        loop.num_maps = 1;
        loop.max_depth = 2;
        loop.is_perfectly_nested = true;
        return InstrumentationInfo(id, ElementType_For, TargetType_SEQUENTIAL, loop, metrics);
    }
};

TEST_F(InstrumentationPlanTest, RegionTextFramesTheRegion) {
    // These three metadata entries reappear in the record as velk_file, arg_capture_path and
    // opt_report_file. No features file is set, and the expected text shows that a missing entry
    // is printed as an empty string instead of being left out.
    function.add_metadata("velk_file", "/out/axpy.json");
    function.add_metadata("arg_capture_path", "/out/arg_captures");
    function.add_metadata("opt_report_file", "/out/axpy.opt_report.json");
    // The span is given as begin line, begin column, end line, end column, whereas the record
    // groups lines before columns: 3, 4, 5, 17 becomes line_begin 3, line_end 5, column_begin 4,
    // column_end 17.
    TestNode loop(12, DebugInfo("axpy.py", "axpy", 3, 4, 5, 17));
    // The same node is asked before and after update, so the test shows that registration alone
    // decides whether an element is instrumented.
    EXPECT_FALSE(plan->should_instrument(loop));
    plan->update(loop, InstrumentationEventType::CPU);
    ASSERT_TRUE(plan->should_instrument(loop));

    // The metric value is source text, not a number. It lands unquoted as the last argument of the
    // metric call, so the generated program evaluates (2 * n) itself, while the name flop is
    // quoted.
    const auto info = loop_info(12, {{"flop", "(2 * n)"}});
    PrettyPrinter main(4, false);
    plan->begin_instrumentation(loop, main, extension, info);
    main << "loop();" << std::endl;
    plan->end_instrumentation(loop, main, extension, info);
    // Comparing the complete text pins the order as well as the content: the record is filled
    // before init receives its address, enter and exit hug the loop, and the metric is reported
    // after exit but before finalize, while the handle is still in use.
    EXPECT_EQ(main.str(),
              "    __tovan_metadata_t __tovan_axpy_12_md;\n"
              "    __tovan_axpy_12_md.file_name = \"axpy.py\";\n"
              "    __tovan_axpy_12_md.function_name = \"axpy\";\n"
              "    __tovan_axpy_12_md.line_begin = 3;\n"
              "    __tovan_axpy_12_md.line_end = 5;\n"
              "    __tovan_axpy_12_md.column_begin = 4;\n"
              "    __tovan_axpy_12_md.column_end = 17;\n"
              "    __tovan_axpy_12_md.velk_name = \"axpy\";\n"
              "    __tovan_axpy_12_md.velk_file = \"/out/axpy.json\";\n"
              "    __tovan_axpy_12_md.arg_capture_path = \"/out/arg_captures\";\n"
              "    __tovan_axpy_12_md.features_file = \"\";\n"
              "    __tovan_axpy_12_md.opt_report_file = \"/out/axpy.opt_report.json\";\n"
              "    __tovan_axpy_12_md.element_id = 12;\n"
              "    __tovan_axpy_12_md.element_type = \"for\";\n"
              "    __tovan_axpy_12_md.target_type = \"SEQUENTIAL\";\n"
              "    __tovan_axpy_12_md.loopnest_index = 0;\n"
              "    __tovan_axpy_12_md.num_loops = 2;\n"
              "    __tovan_axpy_12_md.num_maps = 1;\n"
              "    __tovan_axpy_12_md.num_fors = 1;\n"
              "    __tovan_axpy_12_md.num_whiles = 0;\n"
              "    __tovan_axpy_12_md.max_depth = 2;\n"
              "    __tovan_axpy_12_md.is_perfectly_nested = 1;\n"
              "    __tovan_axpy_12_md.is_perfectly_parallel = 0;\n"
              "    __tovan_axpy_12_md.is_elementwise = 0;\n"
              "    __tovan_axpy_12_md.has_side_effects = 0;\n"
              "    __tovan_axpy_12_md.region_uuid = \"axpy_12\";\n"
              "    long long __tovan_axpy_12_id = __tovan_instrumentation_init(&__tovan_axpy_12_md, "
              "__TOVAN_EVENT_SET_CPU);\n"
              "    __tovan_instrumentation_enter(__tovan_axpy_12_id);\n"
              "    loop();\n"
              "    __tovan_instrumentation_exit(__tovan_axpy_12_id);\n"
              "    __tovan_instrumentation_metric(__tovan_axpy_12_id, \"flop\", (2 * n));\n"
              "    __tovan_instrumentation_finalize(__tovan_axpy_12_id);\n");
}

TEST_F(InstrumentationPlanTest, DefaultInfoEventSetsAndNoMetrics) {
    // An element without source information and with the default loop summary.
    TestNode block(7);
    // An empty loop summary is not all zeros: loopnest_index starts at -1, so an element outside
    // any loop nest can be told apart from nest 0.
    const InstrumentationInfo info(7, ElementType_Unknown, TargetType_SEQUENTIAL, {}, {});
    struct Case {
        InstrumentationEventType type;
        const char* constant;
    };
    for (const Case c : {Case{InstrumentationEventType::NONE, "__TOVAN_EVENT_SET_NONE"},
                         Case{InstrumentationEventType::CUDA, "__TOVAN_EVENT_SET_CUDA"},
                         Case{InstrumentationEventType::CPU, "__TOVAN_EVENT_SET_CPU"}}) {
        plan->update(block, c.type);  // replaces the earlier event type
        EXPECT_TRUE(plan->should_instrument(block));
        PrettyPrinter main;
        plan->begin_instrumentation(block, main, extension, info);
        const std::string text = main.str();
        // The newline on both sides demands that each field stands on a line of its own with no
        // indentation, which is what a default PrettyPrinter gives. The declaration is printed
        // first, so even the first field has a newline before it.
        for (const std::string line :
             {"__tovan_axpy_7_md.file_name = \"\";", "__tovan_axpy_7_md.line_begin = 0;",
              "__tovan_axpy_7_md.element_type = \"unknown\";", "__tovan_axpy_7_md.loopnest_index = -1;",
              "__tovan_axpy_7_md.num_loops = 0;"}) {
            EXPECT_NE(text.find("\n" + line + "\n"), std::string::npos) << line;
        }
        EXPECT_NE(text.find(std::string("long long __tovan_axpy_7_id = __tovan_instrumentation_init("
                                        "&__tovan_axpy_7_md, ") +
                            c.constant + ");\n"),
                  std::string::npos)
            << text;
    }
    // Three updates of one node leave one region, since a later update overwrites the entry.
    EXPECT_EQ(plan->regions().size(), 1u);

    // With an empty metric list nothing is printed between exit and finalize.
    PrettyPrinter end;
    plan->end_instrumentation(block, end, extension, info);
    EXPECT_EQ(end.str(),
              "__tovan_instrumentation_exit(__tovan_axpy_7_id);\n"
              "__tovan_instrumentation_finalize(__tovan_axpy_7_id);\n");
}

TEST_F(InstrumentationPlanTest, TextsReachTheProgramUnchanged) {
    // The path holds backslashes, quotes and a line break, each of which would break or change a C
    // string literal if printed raw. In the generated source a backslash becomes two, a quote
    // gains a backslash, and the line break becomes backslash n. The expected text below is
    // escaped once more for this file's own literal.
    function.add_metadata("velk_file", "C:\\dir\\\"q\".json\n");
    TestNode loop(3, DebugInfo("tab\there.py", 1, 1, 1, 1));
    plan->update(loop, InstrumentationEventType::CPU);
    PrettyPrinter main;
    plan->begin_instrumentation(loop, main, extension, loop_info(3, {}));
    EXPECT_NE(main.str().find("__tovan_axpy_3_md.velk_file = \"C:\\\\dir\\\\\\\"q\\\".json\\n\";\n"),
              std::string::npos)
        << main.str();
    EXPECT_NE(main.str().find("__tovan_axpy_3_md.file_name = \"tab\\there.py\";\n"), std::string::npos);
}

TEST_F(InstrumentationPlanTest, ElementOutsideThePlanIsRefused) {
    TestNode loop(5);
    const auto info = loop_info(5, {});
    PrettyPrinter begin;
    EXPECT_THROW(plan->begin_instrumentation(loop, begin, extension, info), std::out_of_range);
    // The record was written before the lookup; neither init nor enter.
    EXPECT_NE(begin.str().find("__tovan_axpy_5_md.region_uuid = \"axpy_5\";\n"), std::string::npos);
    EXPECT_EQ(begin.str().find("__tovan_instrumentation_init"), std::string::npos);

    PrettyPrinter end;
    // Here the lookup comes before any output, so a refused element leaves the printer empty,
    // unlike begin above.
    EXPECT_THROW(plan->end_instrumentation(loop, end, extension, info), std::out_of_range);
    EXPECT_EQ(end.str(), "");
}

} // namespace
} // namespace velk::codegen
