/*
 * Builds small data flow graphs inside a single block, generates C++ for them and checks the
 * resulting text. A test fills the builder held by Fixture with containers, nodes and the memlets
 * between them, then mostly calls body(), which runs the generator and cuts out the part under
 * test. The library nodes that are to be emitted need register_twice() before that call, because
 * generation looks for an emitter by the node's code. Graphs that cannot be emitted are judged by
 * the message of the exception. The generated text is only compared here, never compiled or run.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "builder/structured_velk_builder.h"
#include "codegen/dispatchers/access_text.h"
#include "codegen/dispatchers/library_node_dispatcher_registry.h"
#include "codegen/generated_code.h"
#include "codegen/instrumentation/arg_capture_plan.h"
#include "codegen/instrumentation/instrumentation_plan.h"
#include "codegen/twice_node.h"
#include "ir/data_flow/data_flow_fixture.h"
#include "ir/exceptions.h"
#include "types/array.h"
#include "types/pointer.h"
#include "types/scalar.h"
#include "types/structure.h"
#include "support/expect_error.h"

namespace velk::codegen {
namespace {

using velk::test_support::error_of;

namespace scf = structured_control_flow;
namespace df = data_flow;
using symbolic::Symbol;
using test_support::register_twice;
using test_support::TestLibraryNode;
using types::PrimitiveType;
using types::Scalar;

Symbol sym(const std::string& name) {
    return symbolic::symbol(name);
}
Scalar scalar(PrimitiveType type) {
    return Scalar(type);
}
Scalar f64() {
    return scalar(PrimitiveType::Double);
}
types::Pointer pointer_to(const types::IType& pointee) {
    return types::Pointer(pointee);
}

// The function body of a function "f" holding one block.
struct Fixture {
    // The order of the members matters: f refers into b, and block is added to f while the fixture
    // is being initialised, so b has to be declared first.
    builder::StructuredVELKBuilder b{"f", FunctionType_CPU};
    StructuredVELK& f = b.subject();
    scf::Block& block = b.add_block(f.root());

    df::AccessNode& access(const std::string& name) { return b.add_access(block, name); }

    // The body without the declarations of the function's own containers in front.
    std::string body() {
        const std::string source = test_support::generate_files(f).source;
        // The first line holding only a brace opens the function and the last closing brace ends
        // it. With the source "h\n{\nX;\n}\n" the match is at 1 and the last brace at 7, so
        // substr(4, 3) yields "X;\n".
        const auto open = source.find("\n{\n");
        std::string text = source.substr(open + 3, source.rfind("}\n") - open - 3);
        // Container declarations start in the first column, while the code of a block is indented.
        // Whole lines are dropped until one starts with a space, a brace or a line break.
        while (!text.empty() && text[0] != ' ' && text[0] != '{' && text[0] != '\n') {
            text.erase(0, text.find('\n') + 1);
        }
        return text;
    }
};

// Pins the three stages of a tasklet: input locals loaded from their containers, the operation on
// locals alone, then the store. The output local starts without a value, since the operation
// assigns it before it is read; a library node's output is treated differently, see
// LibraryNodeFrame.
TEST(DataFlowDispatcher, Tasklet) {
    Fixture x;
    for (const char* name : {"a", "b", "c"}) x.b.add_container(name, f64(), true);
    auto& t = x.b.add_tasklet(x.block, df::fp_add, "_out", {"_in1", "_in2"});
    x.b.add_computational_memlet(x.block, x.access("a"), t, "_in1", {}, f64());
    x.b.add_computational_memlet(x.block, x.access("b"), t, "_in2", {}, f64());
    x.b.add_computational_memlet(x.block, t, "_out", x.access("c"), {}, f64());
    EXPECT_EQ(x.body(), "    {\n"
                        "        double _in1 = a;\n"
                        "        double _in2 = b;\n"
                        "        double _out;\n"
                        "\n"
                        "        _out = _in1 + _in2;\n"
                        "\n"
                        "        c = _out;\n"
                        "    }\n"
                        "\n");
}

// The type of the locals follows the tasklet code, not the containers, which are signed in both
// rounds. The difference decides the result: -8 divided by 2 is -4 as int32_t, but -8 read into a
// uint32_t is 4294967288 and the quotient 2147483644.
TEST(DataFlowDispatcher, UnsignedOperationsReadAndWriteUnsignedLocals) {
    // The first entry is a spelled-out pair because it fixes the element type of the list; the
    // second can then be a bare brace list.
    for (auto [code, type] : {std::pair{df::int_udiv, "uint32_t"}, {df::int_sdiv, "int32_t"}}) {
        Fixture x;
        x.b.add_container("A", pointer_to(scalar(PrimitiveType::Int32)), true);
        x.b.add_container("n", scalar(PrimitiveType::Int32), true);
        auto& t = x.b.add_tasklet(x.block, code, "_out", {"_in1", "_in2"});
        auto& a = x.access("A");
        x.b.add_computational_memlet(x.block, a, t, "_in1", {symbolic::integer(0)},
                                     pointer_to(scalar(PrimitiveType::Int32)));
        x.b.add_computational_memlet(x.block, x.access("n"), t, "_in2", {},
                                     scalar(PrimitiveType::Int32));
        x.b.add_computational_memlet(x.block, t, "_out", x.access("A"), {symbolic::integer(1)},
                                     pointer_to(scalar(PrimitiveType::Int32)));
        const std::string text = x.body();
        // A std::string is needed for the concatenations below, as two character pointers cannot
        // be added.
        const std::string t_ = type;
        // The cast on the container keeps int32_t in both rounds, so the conversion to the local's
        // type happens on the loaded value and not by reading memory through another pointer type.
        EXPECT_NE(text.find(t_ + " _in1 = (reinterpret_cast<int32_t *>(A))[0];"), std::string::npos)
            << text;
        EXPECT_NE(text.find(t_ + " _in2 = n;"), std::string::npos) << text;
        EXPECT_NE(text.find(t_ + " _out;"), std::string::npos) << text;
        EXPECT_NE(text.find("(reinterpret_cast<int32_t *>(A))[1] = _out;"), std::string::npos);
    }
}

// These memlets join two access nodes directly, so no connector and no local is involved: a
// reference stores an address and a dereference loads through one. Each gets a function of its
// own, so that the first body can be compared as a whole.
TEST(DataFlowDispatcher, ReferenceAndDereferenceMemlets) {
    Fixture x;
    x.b.add_container("x", f64());
    x.b.add_container("p", pointer_to(f64()));
    x.b.add_container("y", f64());
    x.b.add_reference_memlet(x.block, x.access("x"), x.access("p"), {}, f64());
    EXPECT_EQ(x.body(), "    {\n        p = &x;\n    }\n\n");

    Fixture d;
    d.b.add_container("p", pointer_to(f64()));
    d.b.add_container("y", f64());
    // The memlet's type describes the pointer being followed. Only the start of the statement is
    // pinned, not how the address inside the parentheses is spelled.
    d.b.add_dereference_memlet(d.block, d.access("p"), d.access("y"), true,
                               pointer_to(pointer_to(f64())));
    const std::string text = d.body();
    EXPECT_NE(text.find("y = *("), std::string::npos) << text;
}

// Shows the frame around a library node's own code: locals for the inputs, locals for the
// remaining outputs, the code, then the stores in the order of the output connectors. With v = 3
// the emitted code would set _in to 3, _out to 6, w to 6 and v back to 3.
TEST(DataFlowDispatcher, LibraryNodeFrame) {
    register_twice();
    Fixture x;
    x.b.add_container("v", f64(), true);
    // An array cannot be initialised from another array in C++, so its local is declared bare and
    // filled with memcpy, whereas the scalars are copied in their declaration.
    x.b.add_container("A", types::Array(f64(), symbolic::integer(2)));
    x.b.add_container("w", f64());
    auto& node = x.b.add_library_node<TestLibraryNode>(
        x.block, DebugInfo(), std::string("TestTwice"), std::vector<std::string>{"_out", "_in"},
        std::vector<std::string>{"_in", "_arr"});
    x.b.add_computational_memlet(x.block, x.access("v"), node, "_in", {}, f64());
    x.b.add_computational_memlet(x.block, x.access("A"), node, "_arr", {},
                                 types::Array(f64(), symbolic::integer(2)));
    // The output local is loaded from w first. As the store afterwards is unconditional, a node
    // that leaves its output untouched hands back the old value instead of an indeterminate one.
    x.b.add_computational_memlet(x.block, node, "_out", x.access("w"), {}, f64());
    x.b.add_computational_memlet(x.block, node, "_in", x.access("v"), {}, f64());
    // _in is an input too: its local serves as the output, declared once.
    EXPECT_EQ(x.body(), "    {\n"
                        "        double _in = v;\n"
                        "        double _arr[2];\n"
                        "        memcpy(&_arr, &A, sizeof _arr);\n"
                        "        double _out = w;\n"
                        "\n"
                        "        _out = 2 * _in;\n"
                        "\n"
                        "        w = _out;\n"
                        "        v = _in;\n"
                        "    }\n"
                        "\n");
}

// Connectors are declared as locals: a name that hides a container would read the local's
// own indeterminate value (double v = v;), and a name that is no identifier would be code.
TEST(DataFlowDispatcher, ConnectorsAreCheckedWhereTheyBecomeLocals) {
    register_twice();
    {
        Fixture x;
        x.b.add_container("v", f64(), true);
        x.b.add_container("w", f64());
        auto& node = x.b.add_library_node<TestLibraryNode>(
            x.block, DebugInfo(), std::string("TestTwice"), std::vector<std::string>{"_out"},
            std::vector<std::string>{"v"});
        x.b.add_computational_memlet(x.block, x.access("v"), node, "v", {}, f64());
        x.b.add_computational_memlet(x.block, node, "_out", x.access("w"), {}, f64());
        EXPECT_NO_THROW(x.f.validate());  // a library node may expand before generation
        EXPECT_EQ(error_of([&] { x.body(); }), "Connector v has the name of a container");
    }
    {
        // Connector lists can be edited after the builder checked them.
        Fixture x;
        x.b.add_container("v", f64(), true);
        x.b.add_container("w", f64());
        auto& t = x.b.add_tasklet(x.block, df::assign, "_out", {"_in"});
        x.b.add_computational_memlet(x.block, x.access("v"), t, "_in", {}, f64());
        x.b.add_computational_memlet(x.block, t, "_out", x.access("w"), {}, f64());
        // The memlet was added under the old connector name, yet the identifier check is what
        // answers, so the bad name is reported before any missing memlet.
        t.inputs()[0] = "_in; system(\"id\")";
        EXPECT_EQ(error_of([&] { x.body(); }),
                  "Connector _in; system(\"id\") is not a plain identifier");
    }
}

TEST(DataFlowDispatcher, LibraryNodeWritesIntoAnExternal) {
    // Only the element is written; the external's own address never changes.
    register_twice();
    Fixture x;
    x.b.add_container("v", f64(), true);
    x.b.add_external("X", pointer_to(f64()), LinkageType_Internal);
    auto& node = x.b.add_library_node<TestLibraryNode>(
        x.block, DebugInfo(), std::string("TestTwice"), std::vector<std::string>{"_out"},
        std::vector<std::string>{"_in"});
    x.b.add_computational_memlet(x.block, x.access("v"), node, "_in", {}, f64());
    // The external is spelled by its address, (&X), which is cast to the element pointer and
    // indexed with 0. The store therefore lands in the first element.
    x.b.add_computational_memlet(x.block, node, "_out", x.access("X"), {symbolic::integer(0)},
                                 pointer_to(f64()));
    const std::string text = x.body();
    EXPECT_NE(text.find("        (reinterpret_cast<double *>((&X)))[0] = _out;\n"),
              std::string::npos)
        << text;
}

TEST(DataFlowDispatcher, SharedPointersAreAssignedNeverCopiedAsBytes) {
    // A reference-counted value must go through its copy operations.
    register_twice();
    Fixture x;
    // The structure's name is emitted as it stands, so this local is a real shared pointer in the
    // generated code. Copying its bytes would make a second owner without raising the count, and
    // both owners would release the same object; the copy in the declaration raises the count and
    // the end of the block lowers it again.
    const types::Structure shared("std::shared_ptr_double");
    x.b.add_structure("Plain", false).add_member(f64());
    x.b.add_container("p", types::Structure("Plain"), true);
    x.b.add_container("h", shared, true);
    auto& node = x.b.add_library_node<TestLibraryNode>(
        x.block, DebugInfo(), std::string("TestTwice"), std::vector<std::string>{"_out"},
        std::vector<std::string>{"_in"});
    x.b.add_computational_memlet(x.block, x.access("p"), node, "_in", {},
                                 types::Structure("Plain"));
    x.b.add_computational_memlet(x.block, node, "_out", x.access("h"), {}, shared);
    EXPECT_EQ(x.body(), "    {\n"
                        "        Plain _in;\n"
                        "        memcpy(&_in, &p, sizeof _in);\n"
                        "        std::shared_ptr_double _out = h;\n"
                        "\n"
                        "        _out = 2 * _in;\n"
                        "\n"
                        "        h = _out;\n"
                        "    }\n"
                        "\n");

    // So must every structure that holds one by value, and arrays of them have no spelling.
    x.b.add_structure("Holder", false).add_member(shared);
    // The answer depends on the members, which are found through the function's structure
    // definitions; that is why the function is passed along. Plain holds one double, Holder a
    // shared pointer.
    EXPECT_TRUE(is_trivially_copyable(types::Structure("Plain"), x.f));
    EXPECT_FALSE(is_trivially_copyable(types::Structure("Holder"), x.f));
    EXPECT_FALSE(copied_by_bytes(types::Structure("Holder"), x.f));
    EXPECT_TRUE(
        copied_by_bytes(types::Array(types::Structure("Plain"), symbolic::integer(2)), x.f));
    // Such an array can be copied neither by bytes nor by assignment, so the query throws instead
    // of returning false, which would promise that an assignment works.
    EXPECT_EQ(error_of([&] {
                  copied_by_bytes(types::Array(types::Structure("Holder"), symbolic::integer(2)),
                                  x.f);
              }),
              "Codegen: Arrays of elements that are not trivially copyable cannot be copied");
}

// Timing is chosen per node: the plan starts empty and only the library node is entered, so the
// calls have to appear around that node and nowhere else.
TEST(DataFlowDispatcher, LibraryNodeIsTimedWhenThePlanNamesIt) {
    register_twice();
    Fixture x;
    x.b.add_container("v", f64(), true);
    auto& node = x.b.add_library_node<TestLibraryNode>(
        x.block, DebugInfo(), std::string("TestTwice"), std::vector<std::string>{"_out"},
        std::vector<std::string>{"_in"});
    x.b.add_computational_memlet(x.block, x.access("v"), node, "_in", {}, f64());
    x.b.add_computational_memlet(x.block, node, "_out", x.access("v"), {}, f64());
    auto instrumentation = InstrumentationPlan::none(x.f);
    instrumentation->update(node, InstrumentationEventType::CPU);
    auto capture = ArgCapturePlan::none(x.f);
    const std::string text = test_support::generate_files(x.f, *instrumentation, *capture).source;

    const std::string id = "f_" + std::to_string(node.element_id());
    // The patterns include the braces of the node's frame. The enter call thus sits directly
    // before the opening brace and the exit call directly after the closing one, which puts the
    // copies into and out of the locals inside the timed region.
    const auto enter = text.find("    __tovan_instrumentation_enter(__tovan_" + id + "_id);\n    {\n");
    const auto code = text.find("_out = 2 * _in;");
    const auto exit = text.find("    }\n    __tovan_instrumentation_exit(__tovan_" + id + "_id);");
    ASSERT_NE(enter, std::string::npos) << text;
    EXPECT_LT(enter, code);
    EXPECT_LT(code, exit);
    EXPECT_NE(text.find("__tovan_" + id + "_md.element_type = \"unknown\";"), std::string::npos);
    // The block around it is no region of its own.
    EXPECT_EQ(text.find("__tovan_instrumentation_init"),
              text.rfind("__tovan_instrumentation_init"));
}

// Building these graphs succeeds; the refusal comes from generation. Each tasklet graph lacks a
// single memlet, the output in one and the input in the other, so the expected message does not
// depend on which check runs first.
TEST(DataFlowDispatcher, Refusals) {
    Fixture x;
    x.b.add_container("v", f64(), true);
    // Without connectors there is nothing to declare or copy, which leaves the missing emitter as
    // the reason to fail.
    x.b.add_library_node<TestLibraryNode>(x.block, DebugInfo(), std::string("ml::Add"),
                                          std::vector<std::string>{}, std::vector<std::string>{});
    EXPECT_EQ(error_of([&] { x.body(); }),
              "No library node dispatcher found for library node code: ml::Add");

    Fixture y;
    y.b.add_container("v", f64(), true);
    auto& t = y.b.add_tasklet(y.block, df::assign, "_out", {"_in"});
    y.b.add_computational_memlet(y.block, y.access("v"), t, "_in", {}, f64());
    EXPECT_EQ(error_of([&] { y.body(); }), "Codegen: Tasklet without output memlet");

    Fixture z;
    z.b.add_container("v", f64(), true);
    auto& u = z.b.add_tasklet(z.block, df::assign, "_out", {"_in"});
    z.b.add_computational_memlet(z.block, u, "_out", z.access("v"), {}, f64());
    EXPECT_EQ(error_of([&] { z.body(); }), "Codegen: Input connector _in of tasklet has no memlet");
}

} // namespace
} // namespace velk::codegen
