/*
 * Writes tensor nodes to JSON, reads them back and compares the two, then gives single-node
 * readers damaged objects. The first test puts all its nodes into one function, one block each, so
 * the position in the root pairs a written node with its copy. The second calls the serializers
 * directly on a block and checks that a refused object leaves the block empty.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <typeinfo>
#include <vector>

#include "library_nodes/math/tensor/abs_node.h"
#include "library_nodes/math/tensor/add_node.h"
#include "library_nodes/math/tensor/div_node.h"
#include "library_nodes/math/tensor/element_wise_binary_node_serializer.h"
#include "library_nodes/math/tensor/element_wise_unary_node_serializer.h"
#include "library_nodes/math/tensor/erf_node.h"
#include "library_nodes/math/tensor/exp_node.h"
#include "library_nodes/math/tensor/max_node.h"
#include "library_nodes/math/tensor/maximum_node.h"
#include "library_nodes/math/tensor/mean_node.h"
#include "library_nodes/math/tensor/min_node.h"
#include "library_nodes/math/tensor/minimum_node.h"
#include "library_nodes/math/tensor/mul_node.h"
#include "library_nodes/math/tensor/pow_node.h"
#include "library_nodes/math/tensor/reduce_node_serializer.h"
#include "library_nodes/math/tensor/sqrt_node.h"
#include "library_nodes/math/tensor/std_node.h"
#include "library_nodes/math/tensor/sub_node.h"
#include "library_nodes/math/tensor/sum_node.h"
#include "library_nodes/math/tensor/tanh_node.h"
#include "serializer/json_serializer.h"
#include "tests/library_nodes/math/tensor/tensor_fixture.h"

namespace velk::math::tensor::test {
namespace {

using json = nlohmann::json;

// The shape of any tensor kind, for comparing what was written with what was read.
std::vector<std::string> shape_texts(const df::LibraryNode& node) {
    std::vector<std::string> texts;
    // Stays null for a node of another kind, which then gives an empty list, the same as a shape
    // of rank 0. Callers therefore need a separate check of the node's type.
    const std::vector<symbolic::Expression>* shape = nullptr;
    if (const auto* unary = dynamic_cast<const ElementWiseUnaryNode*>(&node)) {
        shape = &unary->shape();
    } else if (const auto* binary = dynamic_cast<const ElementWiseBinaryNode*>(&node)) {
        shape = &binary->shape();
    } else if (const auto* reduce = dynamic_cast<const ReduceNode*>(&node)) {
        shape = &reduce->shape();
    }
    if (shape != nullptr) {
        for (const auto& extent : *shape) texts.push_back(extent->__str__());
    }
    return texts;
}

// One node of every tensor kind, each in a block of its own with its memlets.
using AddKind = std::function<df::LibraryNode&(TensorFunction&, const Shape&)>;
// The kind is fixed by the template argument and the shape is left to the caller, so one table can
// hold nodes of different classes. The explicit return type matters: without it the lambda would
// deduce a value and not a reference to the node in the graph.
template <class T>
AddKind binary_kind() {
    return [](TensorFunction& t, const Shape& shape) -> df::LibraryNode& {
        return t.binary<T>("a", "b", "c", shape);
    };
}
template <class T>
AddKind unary_kind() {
    return [](TensorFunction& t, const Shape& shape) -> df::LibraryNode& {
        return t.unary<T>("a", "y", shape);
    };
}

// Axes are written as stored: order, repeats and negative axes kept.
template <class T>
AddKind reduce_kind() {
    return [](TensorFunction& t, const Shape& shape) -> df::LibraryNode& {
        scf::Block& block = t.b.add_block(t.f.root());
        // For the two-extent shape all three entries mean axis 1, so a writer that normalized the
        // list would lose two of them. For rank 0 they are out of range, which does no harm
        // because these nodes are only written and read. keepdims is true for one shape and false
        // for the other, so both values make the trip.
        auto& node = t.b.add_library_node<T>(block, DebugInfo(), shape,
                                             std::vector<std::int64_t>{1, -1, 1}, !shape.empty());
        t.b.add_computational_memlet(block, t.b.add_access(block, "a"), node, "X", {},
                                     t.f.type("a"));
        t.b.add_computational_memlet(block, node, "Y", t.b.add_access(block, "y"), {},
                                     t.f.type("y"));
        return node;
    };
}

TEST(TensorNodeSerializer, EveryKindReadsBackAsWritten) {
    // The key is the code expected in the document, so a class registered under another code fails
    // already before writing. With two shapes each, the 17 kinds make 34 nodes.
    const std::vector<std::pair<std::string, AddKind>> kinds = {
        {"ml::Abs", unary_kind<AbsNode>()},         {"ml::Add", binary_kind<AddNode>()},
        {"ml::Div", binary_kind<DivNode>()},         {"ml::Exp", unary_kind<ExpNode>()},
        {"ml::Erf", unary_kind<ErfNode>()},          {"ml::Mul", binary_kind<MulNode>()},
        {"ml::Pow", binary_kind<PowNode>()},         {"ml::Sqrt", unary_kind<SqrtNode>()},
        {"ml::Sub", binary_kind<SubNode>()},         {"ml::Tanh", unary_kind<TanhNode>()},
        {"ml::Minimum", binary_kind<MinimumNode>()}, {"ml::Maximum", binary_kind<MaximumNode>()},
        {"ml::Sum", reduce_kind<SumNode>()},         {"ml::Max", reduce_kind<MaxNode>()},
        {"ml::Min", reduce_kind<MinNode>()},         {"ml::Mean", reduce_kind<MeanNode>()},
        {"ml::Std", reduce_kind<StdNode>()},
    };
    // Rank 0 comes first, and the check of the raw document below relies on that. The other shape
    // has a compound extent, M + 2*K, which has to survive being written as text and parsed again.
    const std::vector<Shape> shapes = {
        {}, {sym("N"), symbolic::add(sym("M"), symbolic::mul(symbolic::integer(2), sym("K")))}};
    TensorFunction t;
    std::vector<df::LibraryNode*> written;
    for (const auto& [code, add] : kinds) {
        for (const Shape& shape : shapes) {
            // Adds exactly one block to the root, so written[i] is in child i. The comparison loop
            // depends on this.
            df::LibraryNode& node = add(t, shape);
            EXPECT_EQ(node.code().value(), code);
            // Line numbers run from 1 to 34, one per node, so debug info that ended up on the
            // wrong node would be noticed.
            node.set_debug_info(DebugInfo("k.py", "k", written.size() + 1, 1, written.size() + 1, 3));
            written.push_back(&node);
        }
    }
    // The first node has no debug info and the last one has an implementation type, so the absent
    // and the present form of both are covered.
    written.front()->set_debug_info(DebugInfo());
    written.back()->implementation_type() = df::ImplementationType("BLAS");

    serializer::JSONSerializer serializer;
    const json document = serializer.serialize(t.f, nullptr, nullptr);
    // The first child holds the Abs node of rank 0. Its node list mixes access nodes with the
    // library node, and only the latter has a code entry.
    const json& first = document["root"]["children"][0]["dataflow"]["nodes"];
    const auto unary_object =
        std::find_if(first.begin(), first.end(), [](const json& n) { return n.contains("code"); });
    ASSERT_NE(unary_object, first.end());
    // Rank 0 has to be written as an empty list; the reader does not accept an object without a
    // shape.
    EXPECT_EQ((*unary_object)["shape"], json::array());

    // The reader takes an object it may modify, so it gets a copy and the document stays as it was
    // for the last comparison.
    json copy = document;
    std::unique_ptr<StructuredVELK> read = serializer.deserialize(copy);
    // Stops the test here if blocks are missing, as the loop indexes the root by the number of
    // written nodes.
    ASSERT_EQ(read->root().size(), written.size());
    for (std::size_t i = 0; i < written.size(); ++i) {
        const df::LibraryNode& before = *written[i];
        SCOPED_TRACE(before.code().value() + " " + std::to_string(i));
        auto& block = dynamic_cast<scf::Block&>(read->root().at(i).first);
        ASSERT_EQ(block.dataflow().library_nodes().size(), 1u);
        const df::LibraryNode& after = **block.dataflow().library_nodes().begin();
        // typeid of a reference to a polymorphic object gives its dynamic class, so this tells a
        // MinNode from a MaxNode even if all other fields agree.
        EXPECT_EQ(typeid(after), typeid(before));
        EXPECT_EQ(after.code().value(), before.code().value());
        EXPECT_EQ(shape_texts(after), shape_texts(before));
        EXPECT_EQ(after.inputs(), before.inputs());
        EXPECT_EQ(after.outputs(), before.outputs());
        EXPECT_EQ(after.element_id(), before.element_id());
        EXPECT_EQ(after.implementation_type().value(), before.implementation_type().value());
        EXPECT_EQ(after.debug_info().has(), before.debug_info().has());
        EXPECT_EQ(after.debug_info().start_line(), before.debug_info().start_line());
        // Compares the number of incoming memlets, so a node that was restored without its
        // connections fails.
        EXPECT_EQ(block.dataflow().in_degree(after), before.get_parent().in_degree(before));
        if (const auto* reduce = dynamic_cast<const ReduceNode*>(&before)) {
            // The cast throws if the copy is not a reduction, which ends the test before axes
            // could be read from another class.
            const auto& read_back = dynamic_cast<const ReduceNode&>(after);
            EXPECT_EQ(read_back.axes(), reduce->axes());
            EXPECT_EQ(read_back.keepdims(), reduce->keepdims());
        }
    }
    // Written again, the copy is the same document.
    EXPECT_EQ(serializer.serialize(*read, nullptr, nullptr), document);
}

TEST(TensorNodeSerializer, MalformedObjectsAddNothing) {
    TensorFunction t;
    scf::Block& block = t.b.add_block(t.f.root());
    // Used without a surrounding document, so the object needs only the entries that this reader
    // itself looks at.
    ElementWiseBinaryNodeSerializer<AddNode> serializer;
    const json good = {{"code", "ml::Add"},
                       {"shape", {"N", "M + 1"}},
                       {"debug_info", {{"has", false}}}};
    // Each case replaces one entry of the valid object: a list with a number among its texts, a
    // text in place of the list, a number as code, and debug info without its has entry. The rest
    // stays valid, so the exception can only come from that entry.
    for (const auto& [key, value] : std::vector<std::pair<std::string, json>>{
             {"shape", json::array({"N", 3})},
             {"shape", "N"},
             {"code", 7},
             {"debug_info", json::object()},
         }) {
        SCOPED_TRACE(key + " = " + value.dump());
        json object = good;
        object[key] = value;
        EXPECT_THROW(serializer.deserialize(object, t.b, block), json::exception);
        // The block is shared by all cases and has to stay empty, so the reader must parse the
        // whole object before it adds a node.
        EXPECT_EQ(node_count(block), 0u);
    }
    // A missing key is tested apart from a wrong value, since it fails in the lookup and not in
    // the conversion.
    json without_shape = good;
    without_shape.erase("shape");
    EXPECT_THROW(serializer.deserialize(without_shape, t.b, block), json::exception);
    EXPECT_EQ(node_count(block), 0u);

    ReduceNodeSerializer<SumNode> reduce;
    const json sum = {{"code", "ml::Sum"},          {"shape", {"N", "M"}},
                      {"axes", {1}},                {"keepdims", false},
                      {"debug_info", {{"has", false}}}};
    // Axes have to be integers and keepdims a boolean, with no conversion. For 1.5 this is more
    // than the JSON library asks for: its own conversion to an integer would drop the fraction and
    // give axis 1.
    for (const auto& [key, value] : std::vector<std::pair<std::string, json>>{
             {"axes", json::array({"1"})},
             {"axes", json::array({1.5})},
             {"keepdims", 0},
         }) {
        SCOPED_TRACE(key + " = " + value.dump());
        json object = sum;
        object[key] = value;
        EXPECT_THROW(reduce.deserialize(object, t.b, block), json::exception);
        EXPECT_EQ(node_count(block), 0u);
    }

    // Outside the data-flow reader the node keeps the builder's id and no implementation type.
    auto& node = dynamic_cast<AddNode&>(serializer.deserialize(good, t.b, block));
    // The text "M + 1" comes back as "1 + M", which shows that the extent was parsed into an
    // expression and not kept as a string.
    EXPECT_EQ(shape_texts(node), (std::vector<std::string>{"N", "1 + M"}));
    EXPECT_FALSE(node.debug_info().has());
    EXPECT_EQ(node.implementation_type().value(), "");
}

} // namespace
} // namespace velk::math::tensor::test
