/*
 * Covers nodes that call a function by name or through a pointer, from construction and validation
 * to the source written for them and their JSON form. CallFixture builds a node together with its
 * memlets, so a test can go straight to validate, code_of or json_of; tests of unwired nodes use
 * the builder directly. An invoke node differs from a call node in its extra _unwind output and
 * the try block around its call. Callee names are checked when a call node is read from JSON and
 * again when code is written.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "library_nodes/data_flow/call_node.h"
#include "library_nodes/data_flow/invoke_node.h"
#include "library_nodes/library_node_fixture.h"
#include "support/expect_error.h"

namespace velk::data_flow {
namespace {

using serializer::json;
using test_support::error_of;
using test_support::Language;
using test_support::names;
using test_support::node_count;
using test_support::node_object;
using Strings = std::vector<std::string>;

// Call and invoke nodes wired as a loaded document wires them: each input fed from a container
// of its own name, "_ret" stored to r and "_unwind" to u.
struct CallFixture : test_support::LibraryNodeFixture {
    template <class Node>
    Node& node(const std::string& callee, const Strings& outputs, const Strings& inputs) {
        auto& node = static_cast<Node&>(
            b.add_library_node<Node>(block, DebugInfo(), callee, outputs, inputs));
        for (const std::string& input : node.inputs()) load(node, input, input);
        // Goes over the node's own outputs, not the argument, because an invoke node adds _unwind
        // to what it was given. An output with another name, such as x, gets no memlet.
        for (const std::string& output : node.outputs()) {
            if (output == "_ret") store(node, output, "r");
            if (output == "_unwind") store(node, output, "u");
        }
        return node;
    }
    CallNode& call(const std::string& callee, const Strings& outputs, const Strings& inputs) {
        return node<CallNode>(callee, outputs, inputs);
    }
    InvokeNode& invoke(const std::string& callee, const Strings& outputs, const Strings& inputs) {
        return node<InvokeNode>(callee, outputs, inputs);
    }
};

// foo takes two parameters, so three inputs or none are refused. The variadic vfoo passes with one
// input and with three, and a call through the pointer fp passes with three without its inputs
// being counted.
TEST(CallNodes, ValidationChecksTheCalleeInOrder) {
    struct Case {
        const char* callee;
        Strings inputs;
        bool invoke;
        std::string message; // empty: valid
    };
    const std::vector<Case> cases = {
        {"foo", {"a", "b"}, false, ""},
        {"foo",
         {"a", "b", "n"},
         false,
         "CallNode: Number of inputs does not match number of function parameters. Expected 2, "
         "got 3"},
        {"foo",
         {},
         true,
         "InvokeNode: Number of inputs does not match number of function parameters. Expected "
         "2, got 0"},
        {"vfoo", {"a"}, false, ""}, // variadic: fewer than its fixed parameters too
        {"vfoo", {"a", "b", "n"}, true, ""},
        {"fp", {"a", "b", "n"}, false, ""},
        {"r", {}, false, "CallNode: 'r' is not a function or pointer."},
        {"notext", {"a", "b"}, false, "CallNode: Function 'notext' must be declared."},
        {"notext", {"a", "b"}, true, "InvokeNode: Function 'notext' must be declared."},
        {"missing", {}, false, "CallNode: Function 'missing' does not exist."},
    };
    for (const Case& c : cases) {
        // A new fixture per row, because validate goes over the whole function and a refused node
        // left from an earlier row would fail the later ones.
        CallFixture x;
        if (c.invoke) {
            x.invoke(c.callee, {}, c.inputs);
        } else {
            x.call(c.callee, {}, c.inputs);
        }
        EXPECT_EQ(error_of([&] { x.f.validate(); }), c.message) << c.callee;
    }
}

TEST(CallNodes, OnlyAFirstResultOutputMakesANodeNonVoid) {
    CallFixture x;
    EXPECT_TRUE(x.call("foo", {}, {}).is_void(x.f));
    EXPECT_FALSE(x.call("foo", {"_ret"}, {}).is_void(x.f));
    EXPECT_TRUE(x.call("foo", {"x"}, {}).is_void(x.f));
    // _ret counts only in first place; behind x the node is treated as void.
    EXPECT_TRUE(x.call("foo", {"x", "_ret"}, {}).is_void(x.f));
    EXPECT_FALSE(x.call("foo", {}, {}).is_indirect_call(x.f));
    EXPECT_TRUE(x.call("fp", {}, {}).is_indirect_call(x.f));

    // An invoke node ends in exactly one "_unwind".
    auto& plain = x.invoke("foo", {}, {});
    EXPECT_EQ(plain.outputs(), Strings{"_unwind"});
    EXPECT_TRUE(plain.is_void(x.f));
    auto& result = x.invoke("foo", {"_ret"}, {"a"});
    EXPECT_EQ(result.outputs(), (Strings{"_ret", "_unwind"}));
    EXPECT_FALSE(result.is_void(x.f));
    // An _unwind passed in by the caller is kept and not added a second time, and cloning does not
    // add one either.
    EXPECT_EQ(x.invoke("foo", {"_ret", "_unwind"}, {}).outputs(), (Strings{"_ret", "_unwind"}));
    const auto clone = result.clone(90, result.vertex(), x.block.dataflow());
    EXPECT_EQ(dynamic_cast<const InvokeNode&>(*clone).outputs(), (Strings{"_ret", "_unwind"}));

    // The callee is a name, not an expression.
    auto& through = x.call("fp", {}, {});
    EXPECT_EQ(names(through.symbols()), std::set<std::string>{"fp"});
    // symbols() reports fp, yet replacing that symbol leaves the callee's name as it was.
    through.replace(symbolic::symbol("fp"), symbolic::symbol("q"));
    EXPECT_EQ(through.callee_name(), "fp");
    EXPECT_EQ(through.toStr(), "Call");
    EXPECT_TRUE(through.flop().is_null());
}

TEST(CallNodes, CallLines) {
    struct Case {
        const char* callee;
        Strings outputs;
        Strings inputs;
        Language language;
        std::string prefix;
        std::string line;
    };
    // A direct call is the prefix, the callee and the inputs in order. An indirect call takes no
    // prefix and first casts the pointer to a signature built from the node's connectors: with
    // _ret stored to r and a and b as inputs, the result is double and the parameters are a 32-bit
    // integer and a double. Without _ret the result is void. C gets a C-style cast, C++ and CUDA a
    // reinterpret_cast, and of these only C++ spells the integer int32_t. An output such as x
    // leaves no trace in the line.
    const std::vector<Case> cases = {
        {"foo", {"_ret"}, {"a", "b"}, Language::CPP, "", "_ret = foo(a, b);\n"},
        {"foo", {}, {}, Language::CPP, "", "foo();\n"},
        {"foo", {"x"}, {"a", "b"}, Language::C, "", "foo(a, b);\n"},
        {"foo", {"_ret"}, {"a", "b"}, Language::CPP, "p", "_ret = pfoo(a, b);\n"},
        {"fp",
         {"_ret"},
         {"a", "b"},
         Language::CPP,
         "",
         "_ret = reinterpret_cast<double  (*)(int32_t , double )>(fp)(a, b);\n"},
        {"fp",
         {"_ret"},
         {"a", "b"},
         Language::C,
         "",
         "_ret = ((double  (*)(int , double )) fp)(a, b);\n"},
        {"fp",
         {"_ret"},
         {"a", "b"},
         Language::CUDA,
         "",
         "_ret = reinterpret_cast<double  (*)(int , double )>(fp)(a, b);\n"},
        {"fp", {}, {}, Language::CPP, "p", "reinterpret_cast<void (*)()>(fp)();\n"},
        {"fp", {}, {"a"}, Language::C, "", "((void (*)(int )) fp)(a);\n"},
    };
    for (const Case& c : cases) {
        CallFixture x;
        auto& node = x.call(c.callee, c.outputs, c.inputs);
        EXPECT_EQ(x.code_of(node, c.language, c.prefix), c.line);
    }

    CallFixture x;
    auto& node = x.call("fp", {}, {});
    EXPECT_EQ(error_of([&] { x.code_of(node, Language::Other); }),
              "CallNode: Indirect calls are not supported for Fortran language extension");
    // A result that no memlet stores would be an undeclared local.
    auto& unstored =
        x.b.add_library_node<CallNode>(x.block, DebugInfo(), "foo", Strings{"_ret"}, Strings{});
    // Made with the builder because call() would store _ret to r, and the error would not occur.
    EXPECT_EQ(error_of([&] { x.code_of(unstored); }),
              "Codegen: Output connector _ret of library node Call has no memlet");
}

TEST(CallNodes, InvokeWrapsTheCallInATryBlock) {
    CallFixture x;
    auto& node = x.invoke("foo", {"_ret"}, {"a"});
    // _unwind is set to false as the last step inside the try, so that line is reached only when
    // the call returns. An exception jumps to the handler, which sets _unwind to true and leaves
    // _ret unassigned.
    EXPECT_EQ(x.code_of(node), "try {\n"
                               "    _ret = foo(a);\n"
                               "    _unwind = false;\n"
                               "} catch (...) {\n"
                               "    _unwind = true;\n"
                               "}\n");
    auto& indirect = x.invoke("fp", {}, {"b"});
    EXPECT_EQ(x.code_of(indirect, Language::C), "try {\n"
                                                "    ((void (*)(double )) fp)(b);\n"
                                                "    _unwind = false;\n"
                                                "} catch (...) {\n"
                                                "    _unwind = true;\n"
                                                "}\n");

    auto& unstored =
        x.b.add_library_node<InvokeNode>(x.block, DebugInfo(), "foo", Strings{}, Strings{});
    // No outputs were passed in, so the connector named here is the one the node added itself.
    EXPECT_EQ(error_of([&] { x.code_of(unstored); }),
              "Codegen: Output connector _unwind of library node Invoke has no memlet");
}

TEST(CallNodes, CalleeNamesAreCheckedWhereTheyAreWritten) {
    // A node built directly, without validation, still cannot carry code into the source.
    CallFixture x;
    auto& node = x.call("foo(); system(\"x\")", {}, {});
    EXPECT_EQ(error_of([&] { x.code_of(node); }),
              "Container name foo(); system(\"x\") contains a space");
    // while has the form of a plain identifier, so keywords need a check of their own.
    auto& keyword = x.call("while", {}, {});
    EXPECT_EQ(error_of([&] { x.code_of(keyword); }), "Container name while is a C or C++ keyword");
}

TEST(CallNodeJson, WritesAndReadsCalleeAndConnectors) {
    CallFixture x;
    auto& call = x.call("foo", {"_ret"}, {"a", "b"});
    const json members = x.json_of(call);
    EXPECT_EQ(members, (json{{"code", "Call"},
                             {"callee_name", "foo"},
                             {"outputs", {"_ret"}},
                             {"inputs", {"a", "b"}}}));
    const DebugInfo here("k.py", "k", 7, 1, 7, 20);
    auto& read = dynamic_cast<CallNode&>(x.read("Call", node_object(members, here)));
    EXPECT_EQ(read.callee_name(), "foo");
    EXPECT_EQ(read.outputs(), Strings{"_ret"});
    EXPECT_EQ(read.inputs(), (Strings{"a", "b"}));
    EXPECT_EQ(read.debug_info().start_line(), 7u);
    // The JSON members hold no side effect, so this comes from the node kind and not from the
    // document.
    EXPECT_TRUE(read.side_effect());

    // An invoke node keeps its one "_unwind"; one that lacks it gets it.
    auto& invoke = x.invoke("fp", {"_ret"}, {"a"});
    EXPECT_EQ(x.json_of(invoke).at("outputs"), (json{"_ret", "_unwind"}));
    auto& back = dynamic_cast<InvokeNode&>(x.read("Invoke", node_object(x.json_of(invoke))));
    EXPECT_EQ(back.outputs(), (Strings{"_ret", "_unwind"}));
    auto& appended =
        dynamic_cast<InvokeNode&>(x.read("Invoke", node_object({{"code", "Invoke"},
                                                                {"callee_name", "fp"},
                                                                {"outputs", {"_ret"}},
                                                                {"inputs", json::array()}})));
    EXPECT_EQ(appended.outputs(), (Strings{"_ret", "_unwind"}));
}

TEST(CallNodeJson, ReadersRefuseOtherKindsAndNamesThatCarryCode) {
    const json call = {
        {"code", "Call"}, {"callee_name", "foo"}, {"outputs", {"_ret"}}, {"inputs", {"a", "b"}}};
    struct Case {
        const char* reader;
        json members;
        std::string message;
    };
    // Starts from a copy of the valid call and replaces a single member, so that each message can
    // only stem from that member.
    auto with = [&](const char* key, json value) {
        json members = call;
        members[key] = std::move(value);
        return members;
    };
    // The first column picks the reader, and the reader checks the code member again on its own.
    // Braces around a single name make a JSON array; the row with the bare string a shows that
    // inputs must be one. The name not is refused because C++ has it as another spelling of the !
    // operator.
    const std::vector<Case> cases = {
        {"Call", with("code", "Invoke"), "Invalid library node code"},
        {"Invoke", call, "Invalid library node code"},
        {"Call", with("inputs", {"a = (system(\"touch PWNED\"), 1), _in1"}),
         "Connector a = (system(\"touch PWNED\"), 1), _in1 is not a plain identifier"},
        {"Call", with("outputs", {"_ret", "x;y"}), "Connector x;y is not a plain identifier"},
        {"Call", with("inputs", {"1a"}), "Connector 1a is not a plain identifier"},
        {"Call", with("inputs", {""}), "Connector  is not a plain identifier"},
        {"Call", with("inputs", {"int"}), "Connector int is a C or C++ keyword"},
        {"Call", with("outputs", {"not"}), "Connector not is a C or C++ keyword"},
        {"Call", with("callee_name", "foo(a);abort"),
         "Container name foo(a);abort contains a parenthesis"},
        {"Call", with("callee_name", "for"), "Container name for is a C or C++ keyword"},
        {"Call", with("inputs", "a"),
         "[json.exception.type_error.303] incompatible ReferenceType for get_ref, actual type is "
         "string"},
        {"Call", with("callee_name", 3),
         "[json.exception.type_error.302] type must be string, but is number"},
    };
    for (const Case& c : cases) {
        CallFixture x;
        EXPECT_EQ(error_of([&] { x.read(c.reader, node_object(c.members)); }), c.message)
            << c.members.dump();
        // A refused document leaves the graph without a new node, not with a half-built one.
        EXPECT_EQ(node_count(x.block.dataflow()), 0u);
    }

    CallFixture x;
    // The key is erased from the finished object, since with() can change a member but not remove
    // one.
    json object = node_object(call);
    object.erase("callee_name");
    EXPECT_EQ(error_of([&] { x.read("Call", object); }),
              "[json.exception.out_of_range.403] key 'callee_name' not found");
}

} // namespace
} // namespace velk::data_flow
