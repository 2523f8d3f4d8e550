/*
 * Takes C math nodes through their whole life: building with connectors, cloning with a block,
 * emitting the C call, validating against the connected containers, and reading and writing JSON.
 * The tests share a fixture that puts each node in a block of its own inside one function. A
 * node's connectors and emitted call follow from its function and primitive type alone, while
 * validation also looks at the edges and container types, so nodes may be built unconnected or
 * wrongly connected and are judged only when validate runs.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "builder/structured_velk_builder.h"
#include "library_nodes/math/cmath/cmath_node.h"
#include "library_nodes/math/cmath/cmath_node_serializer.h"
#include "serializer/json_serializer.h"
#include "support/expect_error.h"
#include "tests/library_nodes/math/node_emission.h"
#include "types/pointer.h"
#include "types/scalar.h"

namespace velk::math::cmath {
namespace {

namespace df = data_flow;
namespace scf = structured_control_flow;
using test_support::error_of;
using test_support::expect_invalid;
using types::PrimitiveType;

// Scalars d (Double), f (Float), i (Int64), b (Bool) and a pointer p to Double.
struct CMathFunctionFixture {
    // Has to be declared before the reference below, which is initialised from it; members are
    // initialised in order of declaration.
    builder::StructuredVELKBuilder b{"f", FunctionType_CPU};
    StructuredVELK& f = b.subject();

    CMathFunctionFixture() {
        b.add_container("d", types::Scalar(PrimitiveType::Double), true);
        b.add_container("f", types::Scalar(PrimitiveType::Float), true);
        b.add_container("i", types::Scalar(PrimitiveType::Int64), true);
        b.add_container("b", types::Scalar(PrimitiveType::Bool), true);
        const types::Scalar element(PrimitiveType::Double);
        b.add_container("p", types::Pointer(static_cast<const types::IType&>(element)), true);
    }

    // A node in a block of its own, reading the inputs and writing the output whole.
    CMathNode& node(CMathFunction function, PrimitiveType type,
                    const std::vector<std::string>& inputs, const std::string& output) {
        // A new block on every call keeps the nodes apart, so a test can add several to one
        // function and still find each one alone in its block.
        scf::Block& block = b.add_block(f.root());
        auto& node = static_cast<CMathNode&>(
            b.add_library_node<CMathNode>(block, DebugInfo(), function, type));
        // One access node per container: a code node may not read one through two.
        std::map<std::string, df::AccessNode*> reads;
        // Connectors are numbered from one. For inputs {"d", "d", "d"} the first pass creates the
        // access node of d and the next two reuse it, giving three edges from one node to _in1,
        // _in2 and _in3.
        for (std::size_t k = 0; k < inputs.size(); ++k) {
            auto [it, fresh] = reads.try_emplace(inputs[k], nullptr);
            if (fresh) it->second = &b.add_access(block, inputs[k]);
            // The edge takes the container's own type, not the node's, which is how a test feeds a
            // node an input of the wrong type. The number of edges likewise follows the list
            // given, not what the function needs.
            b.add_computational_memlet(block, *it->second, node, "_in" + std::to_string(k + 1),
                                       {}, f.type(inputs[k]));
        }
        // An empty name leaves _out unconnected, both for tests that need no data flow and for the
        // case of a missing output.
        if (!output.empty()) {
            b.add_computational_memlet(block, node, "_out", b.add_access(block, output), {},
                                       f.type(output));
        }
        return node;
    }
};

TEST(CMathNode, ConnectorsFollowTheFunctionAndSurviveCloning) {
    CMathFunctionFixture x;
    CMathNode& fma = x.node(CMathFunction::fma, PrimitiveType::Double, {"d", "d", "d"}, "d");
    CMathNode& sqrt = x.node(CMathFunction::sqrt, PrimitiveType::Float, {"f"}, "f");
    EXPECT_EQ(fma.inputs(), (std::vector<std::string>{"_in1", "_in2", "_in3"}));
    EXPECT_EQ(sqrt.inputs(), std::vector<std::string>{"_in1"});
    EXPECT_EQ(sqrt.outputs(), std::vector<std::string>{"_out"});
    EXPECT_EQ(fma.code().value(), "CMath");
    EXPECT_EQ(fma.implementation_type().value(), "");
    EXPECT_FALSE(fma.side_effect());
    EXPECT_TRUE(symbolic::eq(fma.flop(), symbolic::one()));
    EXPECT_TRUE(fma.symbols().empty());

    // A copy of the block clones every node.
    scf::Block& copy = x.b.add_block(x.f.root(), fma.get_parent(), {}, DebugInfo());
    // fma sits alone in its block, so the first library node of the copy is its clone.
    const auto& clone = dynamic_cast<const CMathNode&>(**copy.dataflow().library_nodes().begin());
    EXPECT_EQ(clone.function(), CMathFunction::fma);
    EXPECT_EQ(clone.primitive_type(), PrimitiveType::Double);
    EXPECT_EQ(clone.inputs(), fma.inputs());
    // The clone keeps function, type and connectors but is an element in its own right; a repeated
    // id would make the two indistinguishable.
    EXPECT_NE(clone.element_id(), fma.element_id());
    EXPECT_NO_THROW(x.f.validate());
}

TEST(CMathNode, EmitsTheCallOfItsTypesCName) {
    CMathFunctionFixture x;
    const struct {
        CMathFunction function;
        PrimitiveType type;
        const char* call;
    } cases[] = {
        {CMathFunction::atan2, PrimitiveType::Float, "_out = atan2f(_in1, _in2);"},
        {CMathFunction::fma, PrimitiveType::Double, "_out = fma(_in1, _in2, _in3);"},
        {CMathFunction::sqrt, PrimitiveType::Half, "_out = sqrtf(_in1);"},
        {CMathFunction::sqrt, PrimitiveType::FP128, "_out = sqrtl(_in1);"},
    };
    for (const auto& c : cases) {
        // No edges are needed here, since the call is written from the connectors. atan2 with
        // Float, for instance, gives one indented line, _out = atan2f(_in1, _in2);, between
        // braces.
        CMathNode& node = x.node(c.function, c.type, {}, "");
        EXPECT_EQ(test::emit(x.f, node), std::string("{\n    ") + c.call + "\n}\n");
    }
    // Building a node with an integer type succeeds; the error comes only when emission asks for
    // the C name.
    CMathNode& integer = x.node(CMathFunction::sqrt, PrimitiveType::Int32, {}, "");
    expect_invalid([&] { test::emit(x.f, integer); },
                   "Unsupported primitive type for C math intrinsic name generation.");

    // With the last argument true the text also carries the data movement around the call, so the
    // result in _out is copied on to the container d.
    const std::string frame =
        test::emit(x.f, x.node(CMathFunction::pow, PrimitiveType::Double, {"d", "d"}, "d"), true);
    EXPECT_NE(frame.find("_out = pow(_in1, _in2);"), std::string::npos) << frame;
    EXPECT_NE(frame.find("d = _out;"), std::string::npos) << frame;
}

TEST(CMathNode, ValidationChecksCountsAndTypes) {
    using F = CMathFunction;
    using P = PrimitiveType;
    // The expected message also fixes the order of the checks where a row breaks two rules. sqrt
    // with Int32 reads a Double, yet the node's own type is reported first; frexp reads an Int64
    // as its second input, yet the pointer result is reported and not the type mismatch. The
    // rounding functions that return integers are exempt from matching the output to the node's
    // type, and Bool passes as an integer there.
    const struct {
        F function;
        P type;
        std::vector<std::string> inputs;
        std::string output;
        std::string message;  // empty: valid
    } cases[] = {
        {F::sqrt, P::Int32, {"d"}, "d", "CMathNode: Primitive type must be a floating point type"},
        {F::sin, P::Double, {"f"}, "d",
         "CMathNode: Input primitive type Float does not match node primitive type Double for "
         "function sin"},
        {F::lround, P::Double, {"d"}, "i", ""},
        {F::llrint, P::Double, {"d"}, "b", ""},
        {F::lround, P::Double, {"d"}, "d",
         "CMathNode: Output primitive type must be an integer type for lrint, llrint, lround, "
         "llround functions. Found: Double"},
        {F::exp, P::Double, {"d"}, "f",
         "CMathNode: Output primitive type Float does not match node primitive type Double"},
        {F::exp, P::Double, {"p"}, "d", "CMathNode: Input type must be scalar"},
        {F::exp, P::Double, {"d"}, "p", "CMathNode: Output type must be scalar"},
        {F::pow, P::Double, {"d"}, "d",
         "CMathNode: Mismatch between number of inputs and in-degree of the node"},
        {F::exp, P::Double, {"d"}, "",
         "CMathNode: Mismatch between number of outputs and out-degree of the node"},
        // Their second result goes through a pointer that no connector can pass.
        {F::frexp, P::Double, {"d", "i"}, "d",
         "CMathNode: frexp stores a second result through a pointer argument, which a C math "
         "node cannot pass"},
        {F::modf, P::Double, {"d", "d"}, "d",
         "CMathNode: modf stores a second result through a pointer argument, which a C math "
         "node cannot pass"},
    };
    for (const auto& c : cases) {
        CMathFunctionFixture x;
        CMathNode& node = x.node(c.function, c.type, c.inputs, c.output);
        // error_of gives back an empty string when nothing is thrown, which is what the valid rows
        // compare with.
        EXPECT_EQ(error_of([&] { node.validate(x.f); }), c.message) << c.message;
    }
}

// Adds the debug info that the node serializer's own output lacks, as the comparison with the
// written form shows. The argument is taken by value, so the caller's members stay unchanged and
// can still be printed on failure.
serializer::json entry(serializer::json members) {
    serializer::JSONSerializer().debug_info_to_json(members["debug_info"], DebugInfo());
    return members;
}

TEST(CMathNode, JSONFormAndItsLegacyForms) {
    CMathFunctionFixture x;
    CMathNodeSerializer serializer;
    const serializer::json written =
        serializer.serialize(x.node(CMathFunction::pow, PrimitiveType::Float, {}, ""));
    // The type is stored as its enumerator's number, 14 for Float here and 15 for Double in a case
    // below, so renumbering PrimitiveType would change the meaning of stored documents.
    EXPECT_EQ(written, (serializer::json{{"code", "CMath"},
                                         {"name", "powf"},
                                         {"function_stem", "pow"},
                                         {"primitive_type", 14}}));

    // When only the name is present, it gives both function and type: "sqrtf" is sqrt with Float
    // and "ceill" is ceil with X86_FP80, but "erf" is Double because its f belongs to the stem.
    // With both new keys the name is ignored, even one as meaningless as "x", and the type comes
    // from primitive_type alone, so the l in "sinl" does not turn Double into X86_FP80.
    const struct {
        serializer::json members;
        CMathFunction function;
        PrimitiveType type;
    } cases[] = {
        {written, CMathFunction::pow, PrimitiveType::Float},
        {{{"code", "Intrinsic"}, {"name", "sqrtf"}}, CMathFunction::sqrt, PrimitiveType::Float},
        {{{"code", "Intrinsic"}, {"name", "erf"}}, CMathFunction::erf, PrimitiveType::Double},
        {{{"code", "CMath"}, {"name", "erff"}}, CMathFunction::erf, PrimitiveType::Float},
        {{{"code", "CMath"}, {"name", "ceil"}}, CMathFunction::ceil, PrimitiveType::Double},
        {{{"code", "CMath"}, {"name", "ceill"}}, CMathFunction::ceil, PrimitiveType::X86_FP80},
        // Without both new keys, the name decides.
        {{{"code", "CMath"}, {"name", "tanf"}, {"function_stem", "sin"}}, CMathFunction::tan,
         PrimitiveType::Float},
        {{{"code", "CMath"}, {"name", "x"}, {"function_stem", "sinl"}, {"primitive_type", 15}},
         CMathFunction::sin, PrimitiveType::Double},
    };
    for (const auto& c : cases) {
        scf::Block& block = x.b.add_block(x.f.root());
        auto& node = dynamic_cast<CMathNode&>(serializer.deserialize(entry(c.members), x.b, block));
        EXPECT_EQ(node.function(), c.function) << c.members;
        EXPECT_EQ(node.primitive_type(), c.type) << c.members;
        // A node read from the legacy code "Intrinsic" takes the current code, so writing it again
        // yields the new form.
        EXPECT_EQ(node.code().value(), "CMath");
    }

    // Each of the two entries below has one fault, a wrong code with a good name and then the
    // reverse, so the message can come from only one check.
    scf::Block& block = x.b.add_block(x.f.root());
    EXPECT_EQ(error_of([&] {
                  serializer.deserialize(entry({{"code", "DOT"}, {"name", "sin"}}), x.b, block);
              }),
              "Invalid library node code");
    EXPECT_EQ(error_of([&] {
                  serializer.deserialize(entry({{"code", "CMath"}, {"name", "sine"}}), x.b, block);
              }),
              "Unknown CMath function: sine");
    // Both failures have to be raised before a node is added, or the block would be left holding a
    // half-read one.
    EXPECT_EQ(block.dataflow().nodes().begin(), block.dataflow().nodes().end());

    // Through a whole document: the legacy code is registered too.
    x.node(CMathFunction::atan2, PrimitiveType::Double, {"d", "d"}, "d");
    serializer::json document = serializer::JSONSerializer().serialize(x.f, nullptr, nullptr);
    const auto clone = serializer::JSONSerializer().deserialize(document);
    // The comparison is made on the JSON, so whatever the document records has to survive reading.
    // The function by now also holds the blocks added above, with their unconnected nodes.
    EXPECT_EQ(serializer::JSONSerializer().serialize(*clone, nullptr, nullptr), document);
}

} // namespace
} // namespace velk::math::cmath
