/*
 * Checks the text written for loops, branches, transitions and returns. A Fixture supplies a
 * function with one parameter and three local integers, and a test adds nodes to its root. The
 * tests then take one of two paths: body() generates the complete source and cuts out the
 * statements, while emitted() runs a single node's dispatcher with a chosen language extension.
 * The first shows indentation and cleanup in context, the second the bare statement.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "analysis/analysis_manager.h"
#include "builder/structured_velk_builder.h"
#include "codegen/code_snippet_factory.h"
#include "codegen/dispatchers/node_dispatcher_registry.h"
#include "codegen/dispatchers/register_default_dispatchers.h"
#include "codegen/instrumentation/arg_capture_plan.h"
#include "codegen/instrumentation/instrumentation_plan.h"
#include "codegen/language_extensions/c_language_extension.h"
#include "codegen/language_extensions/cpp_language_extension.h"
#include "codegen/generated_code.h"
#include "ir/exceptions.h"
#include "types/pointer.h"
#include "types/scalar.h"

namespace velk::codegen {
namespace {

namespace scf = structured_control_flow;
using symbolic::Expression;
using symbolic::Symbol;
using types::PrimitiveType;
using types::Scalar;

Symbol sym(const std::string& name) {
    return symbolic::symbol(name);
}
Expression num(std::int64_t value) {
    return symbolic::integer(value);
}
Scalar i64() {
    return Scalar(PrimitiveType::Int64);
}

// The function body as generated, up to the line end after the root's code, without the
// declarations of the function's own scalars in front, and without the zero returned where
// the function (of the fixture's Int64) runs off its end.
std::string body(StructuredVELK& function) {
    const std::string source = test_support::generate_files(function).source;
    const auto open = source.find("\n{\n");
    // The loop that follows drops leading lines as long as they start with "int64_t ". It stops at
    // the first statement, because that starts with a space or a brace, so the indented
    // temporaries of a transition stay in the text.
    std::string text = source.substr(open + 3, source.rfind("}\n") - open - 3);
    while (text.rfind("int64_t ", 0) == 0) text.erase(0, text.find('\n') + 1);
    const std::string zero = "return {};\n";
    // The returned zero is removed just at the very end of the text, so a return inside the body
    // is kept.
    if (text.ends_with(zero)) text.erase(text.size() - zero.size());
    return text;
}

// The text one dispatcher writes for a node, through the given language extension.
std::string emitted(StructuredVELK& function, scf::ControlFlowNode& node,
                    LanguageExtension& extension) {
    // Registration has to come first, since create_dispatcher looks up the dispatcher for the
    // node's type.
    register_default_dispatchers();
    analysis::AnalysisManager manager(function);
    auto instrumentation = InstrumentationPlan::none(function);
    auto capture = ArgCapturePlan::none(function);
    // The dispatcher writes to three places, but just the main text is returned; whatever goes to
    // globals or snippets is dropped.
    PrettyPrinter main, globals;
    CodeSnippetFactory snippets;
    create_dispatcher(extension, function, manager, node, *instrumentation, *capture)
        ->dispatch(main, globals, snippets);
    return main.str();
}

struct Fixture {
    // The builder comes first because f and root are references into the function it holds, and
    // members are initialised in this order.
    builder::StructuredVELKBuilder b{"f", FunctionType_CPU, i64()};
    StructuredVELK& f = b.subject();
    scf::Sequence& root = f.root();

    Fixture() {
        // N is a parameter and so has no declaration in the body; i, j and k are locals whose
        // declarations body() removes.
        b.add_container("N", i64(), true);
        for (const char* name : {"i", "j", "k"}) b.add_container(name, i64());
    }
};

// Worked through for the first loop: the for stands at 4, its if at 12 and the continue at 20. The
// braces of the transition in the third case stand at 16, the depth of its sequence, just as those
// of k = 1 stand at 0 in the root.
TEST(ControlFlowDispatchers, NestedLoopsAndBranches) {
    Fixture x;
    // The arguments are the loop variable, the condition, the start value and the update. Symbolic
    // sums are reordered, so i + 1 is expected as 1 + i.
    auto& loop = x.b.add_for(x.root, sym("i"), symbolic::Lt(sym("i"), sym("N")), num(0),
                             symbolic::add(sym("i"), num(1)));
    auto& branches = x.b.add_if_else(loop.root());
    x.b.add_continue(x.b.add_case(branches, symbolic::Lt(sym("i"), num(2))));
    x.b.add_break(x.b.add_case(branches, symbolic::Eq(sym("i"), num(5))));
    // The symbolic form of i > 6 is 6 < i, and that is how it is written. The first case becomes
    // an if and later ones an else if, without a closing else.
    x.b.add_block(x.b.add_case(branches, symbolic::Gt(sym("i"), num(6))), {{sym("j"), sym("i")}});
    x.b.add_block(x.root, {{sym("k"), num(1)}});
    auto& forever = x.b.add_while(x.root);
    x.b.add_break(forever.root());
    // A map with a sequential schedule comes out as an ordinary for loop under a "// Map" line.
    auto& map =
        x.b.add_map(x.root, sym("j"), symbolic::Lt(sym("j"), num(4)), num(0),
                    symbolic::add(sym("j"), num(1)), scf::ScheduleType_Sequential::create());
    x.b.add_block(map.root(), {{sym("k"), symbolic::add(sym("k"), sym("j"))}});
    x.b.add_return(x.root, "k");

    // Bodies stand eight spaces deeper than their loop or branch: four from the construct, four
    // from the body sequence; a transition's braces stand at its sequence's own depth.
    EXPECT_EQ(body(x.f), "    for(i = 0;i < N;i = 1 + i)\n"
                         "    {\n"
                         "            if(i < 2)\n"
                         "            {\n"
                         "                    continue;\n"
                         "            }\n"
                         "            else if(i == 5)\n"
                         "            {\n"
                         "                    break;\n"
                         "            }\n"
                         "            else if(6 < i)\n"
                         "            {\n"
                         "                {\n"
                         "                    j = i;\n"
                         "                }\n"
                         "            }\n"
                         "    }\n"
                         "{\n"
                         "    k = 1;\n"
                         "}\n"
                         "    while (1)\n"
                         "    {\n"
                         "            break;\n"
                         "    }\n"
                         "    // Map\n"
                         "    for(j = 0;j < 4;j = 1 + j)\n"
                         "    {\n"
                         "        {\n"
                         "            k = j + k;\n"
                         "        }\n"
                         "    }\n"
                         "    return k;\n"
                         "\n");
}

TEST(ControlFlowDispatchers, IfElseWithoutCasesWritesNothing) {
    Fixture x;
    // Without cases there is no if and no brace; the one line end left is the one after the root's
    // code.
    x.b.add_if_else(x.root);
    EXPECT_EQ(body(x.f), "\n");
}

TEST(ControlFlowDispatchers, DependentAssignmentsOfOneTransitionTakeTheOldValues) {
    // Written one after the other, i = j; j = i would lose the old i; the values are therefore
    // all taken first whenever one of them reads a symbol the transition assigns.
    Fixture x;
    // With i = 1 and j = 2 the temporaries take 2 and 1, so the values are swapped; plain
    // assignments in turn would leave 2 in both.
    x.b.add_block(x.root, {{sym("i"), sym("j")}, {sym("j"), sym("i")}});
    const std::string text = body(x.f);
    const std::string one_order =
        "{\n    int64_t __tovan_next_i = j;\n    int64_t __tovan_next_j = i;\n"
        "    i = __tovan_next_i;\n    j = __tovan_next_j;\n}\n\n";
    const std::string other_order =
        "{\n    int64_t __tovan_next_j = i;\n    int64_t __tovan_next_i = j;\n"
        "    j = __tovan_next_j;\n    i = __tovan_next_i;\n}\n\n";
    // Which symbol comes first is left open, so both texts are accepted. In each of them the two
    // reads come before the first assignment.
    EXPECT_TRUE(text == one_order || text == other_order) << text;

    // A value that reads only its own symbol needs nothing of the kind.
    Fixture y;
    // The right side is read before i is written, so a single assignment already uses the old
    // value.
    y.b.add_block(y.root, {{sym("i"), symbolic::add(sym("i"), num(1))}});
    EXPECT_EQ(body(y.f), "{\n    i = 1 + i;\n}\n\n");
}

TEST(ControlFlowDispatchers, ReturnFreesManagedContainersWhereverItStands) {
    Fixture x;
    types::StorageType heap("CPU_Heap", sym("N"), types::AllocationType_Managed,
                            types::AllocationType_Managed);
    x.b.add_container("A", types::Pointer(heap, 0, ""));
    types::StorageType stack("CPU_Stack", sym("N"), types::AllocationType_Managed,
                             types::AllocationType_Managed);
    // S differs from A just in its storage kind. Memory from alloca must not be passed to free, so
    // S may not appear in any free call.
    x.b.add_container("S", types::Pointer(stack, 0, ""));
    auto& forever = x.b.add_while(x.root);
    x.b.add_return(forever.root(), "i");
    // The empty block writes nothing, so the free for the function's end follows the loop's
    // closing brace directly, without indentation. A is thus freed on both ways out: at the return
    // inside the loop and at the end.
    x.b.add_block(x.root);

    const std::string text = body(x.f);
    EXPECT_NE(text.find("    while (1)\n    {\n            free(A);\n            return i;\n    }\n"
                        "free(A);\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("free(S)"), std::string::npos);
}

TEST(ControlFlowDispatchers, ReturnStatements) {
    const Scalar f64(PrimitiveType::Double);
    struct Case {
        std::string data;
        bool constant;
        std::string language;
        std::string expected;
    };
    // X is an external, whose name stands for its address, so returning it gives &X, whereas the
    // local k is returned as it is. The null pointer literal is spelled by the language extension:
    // nullptr for C++ and NULL for C.
    const Case cases[] = {
        {"k", false, "C++", "return k;\n"},
        {"X", false, "C++", "return &X;\n"},
        {"", false, "C++", "return ;\n"},
        {"1.5", true, "C++", "return 1.5;\n"},
        {"__tovan_nullptr", true, "C++", "return nullptr;\n"},
        {"__tovan_nullptr", true, "C", "return NULL;\n"},
    };
    for (const Case& c : cases) {
        Fixture x;
        x.b.add_external("X", types::Pointer(f64), LinkageType_External);
        const types::Pointer address(f64);
        // The number gets the type double and the null pointer a pointer type; returns of a
        // container or of nothing do not use this value. The cast gives both branches the common
        // base type, so the reference binds to the local object without a copy.
        const types::IType& type = c.data == "1.5" ? static_cast<const types::IType&>(f64) : address;
        auto& ret = c.constant ? x.b.add_constant_return(x.root, c.data, type)
                               : x.b.add_return(x.root, c.data);
        CPPLanguageExtension cpp(x.f, "");
        CLanguageExtension plain_c(x.f, "");
        // Both extensions are built for every case and one is picked; the casts are needed because
        // the two classes share just their base type.
        LanguageExtension& ext = c.language == "C" ? static_cast<LanguageExtension&>(plain_c)
                                                   : static_cast<LanguageExtension&>(cpp);
        EXPECT_EQ(emitted(x.f, ret, ext), c.expected) << c.data;
    }

    // Only literals reach a constant return; the builder refuses anything else.
    Fixture x;
    try {
        // The accepted spelling of a null pointer is the one in the table above. "null" is turned
        // down as the node is added, so no code generation is involved.
        x.b.add_constant_return(x.root, "null", types::Pointer(f64));
        FAIL() << "added";
    } catch (const InvalidVELKException& e) {
        EXPECT_STREQ(e.what(), "Return constant null is not a valid literal");
    }
}

} // namespace
} // namespace velk::codegen
