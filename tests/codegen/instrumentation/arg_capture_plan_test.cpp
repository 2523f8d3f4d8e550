/*
 * Checks the text a capture plan writes around a region, without compiling it. A plan maps a node
 * to its variables; begin_instrumentation writes the enable flag and the entry captures, and
 * end_instrumentation writes the exit captures and the closing call. The flag declared by the
 * first is tested by the second, so the two must be called in that order for the same node and
 * their text must land in one scope.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "codegen/instrumentation/plan_fixture.h"

namespace velk::codegen {
namespace {

using test_support::sorted_lines;
using test_support::TestCapturePlan;
using test_support::TestNode;
using types::PrimitiveType;

symbolic::Expression sym(const std::string& name) { return symbolic::symbol(name); }

// The members are initialised in the order they are declared, so function has to stay ahead of
// extension, which is built from it.
struct ArgCapturePlanTest : testing::Test {
    StructuredVELK function{"axpy", FunctionType_CPU};
    CPPLanguageExtension extension{function, ""};
    // The 12 is the node's id and reappears in the name of the flag and in the calls.
    TestNode loop{12};

    // "a": array read and written; "n": scalar only read; "g": an external scalar.
    ArgCapturePlan::Variables variables() const {
        ArgCapturePlan::Variables v;
        v.emplace("a", CaptureVarPlan(true, true, 0, false, PrimitiveType::Double,
                                      symbolic::mul(symbolic::integer(8), sym("n")), false));
        v.emplace("n", CaptureVarPlan(true, false, 1, false, PrimitiveType::Int64,
                                      symbolic::integer(8), true));
        // The size mentions g itself, so a renamed external can be checked in the size as well as
        // in the address. It is printed as &g although its last flag is false: being external is
        // enough to take the address.
        v.emplace("g", CaptureVarPlan(true, true, 2, true, PrimitiveType::Double,
                                      symbolic::mul(symbolic::integer(8), sym("g")), false));
        return v;
    }
};

TEST_F(ArgCapturePlanTest, NonePlanHasNoRegions) {
    auto plan = ArgCapturePlan::none(function);
    EXPECT_TRUE(plan->regions().empty());
    EXPECT_FALSE(plan->should_instrument(loop));
    PrettyPrinter main;
    // The plan has no entry for this node, so the lookup throws. Callers have to ask
    // should_instrument first.
    EXPECT_THROW(plan->end_instrumentation(loop, main, extension), std::out_of_range);
    EXPECT_EQ(main.str(), "if (__tovan_cap_en_12){\n");  // the line before the lookup
}

TEST_F(ArgCapturePlanTest, RegionWithoutVariablesIsStillFramed) {
    // A region with an empty variable map differs from no region at all: should_instrument is true
    // and both frames are written.
    TestCapturePlan plan(function, {{&loop, {}}});
    ASSERT_TRUE(plan.should_instrument(loop));
    PrettyPrinter main(4, false);
    plan.begin_instrumentation(loop, main, extension);
    main << "loop();" << std::endl;
    plan.end_instrumentation(loop, main, extension);
    EXPECT_EQ(main.str(),
              "    const bool __tovan_cap_en_12 = __tovan_capture_enter(__capture_ctx, 12);\n"
              "    if (__tovan_cap_en_12){\n"
              "    }\n"
              "    loop();\n"
              "    if (__tovan_cap_en_12){\n"
              "    }\n"
              "    __tovan_capture_end(__capture_ctx);\n");
}

TEST_F(ArgCapturePlanTest, EntryAndExitCaptures) {
    TestCapturePlan plan(function, {{&loop, variables()}});
    PrettyPrinter begin(4, false);
    plan.begin_instrumentation(loop, begin, extension);
    // Variable order is free; each line carries its index.
    EXPECT_EQ(sorted_lines(begin.str()),
              sorted_lines("    const bool __tovan_cap_en_12 = __tovan_capture_enter("
                           "__capture_ctx, 12);\n"
                           "    if (__tovan_cap_en_12){\n"
                           "    \t__tovan_capture_raw(__capture_ctx, 0, a, 8*n, 15, false, 12);\n"
                           "    \t__tovan_capture_raw(__capture_ctx, 1, &n, 8, 5, false, 12);\n"
                           "    \t__tovan_capture_raw(__capture_ctx, 2, &g, 8*g, 15, false, 12);\n"
                           "    }"));
    // Sorting the lines hides their order, so this checks separately that the flag is declared
    // first, ahead of the condition that uses it.
    EXPECT_EQ(begin.str().rfind("    const bool", 0), 0u);

    PrettyPrinter end;
    plan.end_instrumentation(loop, end, extension);
    // "n" is only read: not recorded at exit.
    const std::vector<std::string> lines = sorted_lines(end.str());
    EXPECT_EQ(lines, sorted_lines("if (__tovan_cap_en_12){\n"
                                  "\t__tovan_capture_raw(__capture_ctx, 0, a, 8*n, 15, true, 12);\n"
                                  "\t__tovan_capture_raw(__capture_ctx, 2, &g, 8*g, 15, true, 12);\n"
                                  "}\n"
                                  "__tovan_capture_end(__capture_ctx);"));
    // The end call stands outside the condition.
    EXPECT_TRUE(end.str().ends_with("}\n__tovan_capture_end(__capture_ctx);\n")) << end.str();
}

TEST_F(ArgCapturePlanTest, ExternalsUseThePrefixInNameAndSize) {
    CPPLanguageExtension prefixed(function, "p_");
    // No region is needed, because emit_arg_captures gets its variables directly.
    TestCapturePlan plan(function, {});
    ArgCapturePlan::Variables only_g;
    only_g.emplace("g", variables().at("g"));
    PrettyPrinter main;
    // The true asks for the exit captures. Only the capture line comes out, since the condition
    // around it is written by the begin and end calls.
    plan.emit_arg_captures(main, prefixed, only_g, true, "12");
    EXPECT_EQ(main.str(), "\t__tovan_capture_raw(__capture_ctx, 2, &p_g, 8*p_g, 15, true, 12);\n");
}

} // namespace
} // namespace velk::codegen
