#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <vector>

#include "library_nodes/math/tensor/abs_node.h"
#include "library_nodes/math/tensor/add_node.h"
#include "library_nodes/math/tensor/broadcast_node_serializer.h"
#include "library_nodes/math/tensor/cast_node_serializer.h"
#include "library_nodes/math/tensor/div_node.h"
#include "library_nodes/math/tensor/element_wise_binary_node_serializer.h"
#include "library_nodes/math/tensor/element_wise_unary_node_serializer.h"
#include "library_nodes/math/tensor/elu_node.h"
#include "library_nodes/math/tensor/erf_node.h"
#include "library_nodes/math/tensor/exp_node.h"
#include "library_nodes/math/tensor/hard_sigmoid_node.h"
#include "library_nodes/math/tensor/leaky_relu_node.h"
#include "library_nodes/math/tensor/max_node.h"
#include "library_nodes/math/tensor/maximum_node.h"
#include "library_nodes/math/tensor/mean_node.h"
#include "library_nodes/math/tensor/min_node.h"
#include "library_nodes/math/tensor/minimum_node.h"
#include "library_nodes/math/tensor/mul_node.h"
#include "library_nodes/math/tensor/pow_node.h"
#include "library_nodes/math/tensor/reduce_node_serializer.h"
#include "library_nodes/math/tensor/relu_node.h"
#include "library_nodes/math/tensor/sigmoid_node.h"
#include "library_nodes/math/tensor/softmax_node.h"
#include "library_nodes/math/tensor/sqrt_node.h"
#include "library_nodes/math/tensor/std_node.h"
#include "library_nodes/math/tensor/sub_node.h"
#include "library_nodes/math/tensor/sum_node.h"
#include "library_nodes/math/tensor/tanh_node.h"
#include "library_nodes/math/tensor/transpose_node_serializer.h"
#include "serializer/json_serializer.h"
#include "support/expect_error.h"
#include "tests/library_nodes/math/tensor/tensor_fixture.h"

namespace velk::math::tensor::test {
namespace {

using json = nlohmann::json;

// The shape of any tensor kind, for comparing what was written with what was read.
std::vector<std::string> shape_texts(const df::LibraryNode& node) {
    std::vector<std::string> texts;
    const std::vector<symbolic::Expression>* shape = nullptr;
    if (const auto* unary = dynamic_cast<const ElementWiseUnaryNode*>(&node)) {
        shape = &unary->shape();
    } else if (const auto* binary = dynamic_cast<const ElementWiseBinaryNode*>(&node)) {
        shape = &binary->shape();
    } else if (const auto* reduce = dynamic_cast<const ReduceNode*>(&node)) {
        shape = &reduce->shape();
    } else if (const auto* transpose = dynamic_cast<const TransposeNode*>(&node)) {
        shape = &transpose->shape();
    } else if (const auto* broadcast = dynamic_cast<const BroadcastNode*>(&node)) {
        for (const auto& extent : broadcast->input_shape()) texts.push_back(extent->__str__());
        texts.push_back("->");
        shape = &broadcast->output_shape();
    }
    if (shape != nullptr) {
        for (const auto& extent : *shape) texts.push_back(extent->__str__());
    }
    return texts;
}

// One node of every tensor kind, each in a block of its own with its memlets.
using AddKind = std::function<df::LibraryNode&(TensorFunction&, const Shape&)>;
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

// An activation with its extra inputs wired: alpha from the scalar s, beta a literal.
template <class T>
AddKind activation_kind() {
    return [](TensorFunction& t, const Shape& shape) -> df::LibraryNode& {
        T& node = t.unary<T>("a", "y", shape);
        auto& block = static_cast<scf::Block&>(*node.get_parent().get_parent());
        t.b.add_computational_memlet(block, t.b.add_access(block, "s"), node, "alpha", {},
                                     t.f.type("s"));
        if (node.inputs().size() == 3) {
            const types::Scalar type(t.kind);
            t.b.add_memlet(block, t.b.add_constant(block, "0.25", type), "void", node, "beta",
                           {}, type);
        }
        return node;
    };
}

// Double elements to an unsigned target: the target type is written as stored.
AddKind cast_kind() {
    return [](TensorFunction& t, const Shape& shape) -> df::LibraryNode& {
        scf::Block& block = t.b.add_block(t.f.root());
        auto& node = t.b.add_library_node<CastNode>(block, DebugInfo(), shape,
                                                    PrimitiveType::UInt16);
        t.b.add_computational_memlet(block, t.b.add_access(block, "a"), node, "X", {},
                                     t.f.type("a"));
        t.b.add_computational_memlet(block, node, "Y", t.b.add_access(block, "y"), {},
                                     t.f.type("y"));
        return node;
    };
}

// Axes are written as stored: order, repeats and negative axes kept.
template <class T>
AddKind reduce_kind() {
    return [](TensorFunction& t, const Shape& shape) -> df::LibraryNode& {
        scf::Block& block = t.b.add_block(t.f.root());
        auto& node = t.b.add_library_node<T>(block, DebugInfo(), shape,
                                             std::vector<std::int64_t>{1, -1, 1}, !shape.empty());
        t.b.add_computational_memlet(block, t.b.add_access(block, "a"), node, "X", {},
                                     t.f.type("a"));
        t.b.add_computational_memlet(block, node, "Y", t.b.add_access(block, "y"), {},
                                     t.f.type("y"));
        return node;
    };
}

// Softmax refuses keepdims; the rest as reduce_kind.
AddKind softmax_kind() {
    return [](TensorFunction& t, const Shape& shape) -> df::LibraryNode& {
        scf::Block& block = t.b.add_block(t.f.root());
        return t.reduce_in<SoftmaxNode>(block, "a", "y", shape, {1, -1, 1}, false);
    };
}

// Input [1, ...shape], output [K, ...shape]: a size-1 dimension and the shape's own texts.
AddKind broadcast_kind() {
    return [](TensorFunction& t, const Shape& shape) -> df::LibraryNode& {
        scf::Block& block = t.b.add_block(t.f.root());
        Shape input{symbolic::one()}, output{sym("K")};
        input.insert(input.end(), shape.begin(), shape.end());
        output.insert(output.end(), shape.begin(), shape.end());
        auto& node = t.b.add_library_node<BroadcastNode>(block, DebugInfo(), input, output);
        t.b.add_computational_memlet(block, t.b.add_access(block, "a"), node, "X", {},
                                     t.f.type("a"));
        t.b.add_computational_memlet(block, node, "Y", t.b.add_access(block, "y"), {},
                                     t.f.type("y"));
        return node;
    };
}

// The default permutation, written out explicitly.
AddKind transpose_kind() {
    return [](TensorFunction& t, const Shape& shape) -> df::LibraryNode& {
        scf::Block& block = t.b.add_block(t.f.root());
        auto& node = t.b.add_library_node<TransposeNode>(block, DebugInfo(), shape,
                                                         std::vector<std::int64_t>{});
        t.b.add_computational_memlet(block, t.b.add_access(block, "a"), node, "X", {},
                                     t.f.type("a"));
        t.b.add_computational_memlet(block, node, "Y", t.b.add_access(block, "y"), {},
                                     t.f.type("y"));
        return node;
    };
}

TEST(TensorNodeSerializer, EveryKindReadsBackAsWritten) {
    const std::vector<std::pair<std::string, AddKind>> kinds = {
        {"ml::Abs", unary_kind<AbsNode>()},         {"ml::Add", binary_kind<AddNode>()},
        {"ml::Div", binary_kind<DivNode>()},         {"ml::Exp", unary_kind<ExpNode>()},
        {"ml::Erf", unary_kind<ErfNode>()},          {"ml::Mul", binary_kind<MulNode>()},
        {"ml::Pow", binary_kind<PowNode>()},         {"ml::Sqrt", unary_kind<SqrtNode>()},
        {"ml::Sub", binary_kind<SubNode>()},         {"ml::Tanh", unary_kind<TanhNode>()},
        {"ml::Minimum", binary_kind<MinimumNode>()}, {"ml::Maximum", binary_kind<MaximumNode>()},
        {"ml::Sum", reduce_kind<SumNode>()},         {"ml::Max", reduce_kind<MaxNode>()},
        {"ml::Min", reduce_kind<MinNode>()},         {"ml::Mean", reduce_kind<MeanNode>()},
        {"ml::Std", reduce_kind<StdNode>()},         {"ml::Softmax", softmax_kind()},
        {"ml::Broadcast", broadcast_kind()},         {"ml::Transpose", transpose_kind()},
        {"ml::ReLU", unary_kind<ReLUNode>()},        {"ml::Sigmoid", unary_kind<SigmoidNode>()},
        {"ml::Elu", activation_kind<EluNode>()},
        {"ml::LeakyReLU", activation_kind<LeakyReLUNode>()},
        {"ml::HardSigmoid", activation_kind<HardSigmoidNode>()},
        {"ml::Cast", cast_kind()},
    };
    const std::vector<Shape> shapes = {
        {}, {sym("N"), symbolic::add(sym("M"), symbolic::mul(symbolic::integer(2), sym("K")))}};
    TensorFunction t;
    std::vector<df::LibraryNode*> written;
    for (const auto& [code, add] : kinds) {
        for (const Shape& shape : shapes) {
            df::LibraryNode& node = add(t, shape);
            EXPECT_EQ(node.code().value(), code);
            node.set_debug_info(DebugInfo("k.py", "k", written.size() + 1, 1, written.size() + 1, 3));
            written.push_back(&node);
        }
    }
    written.front()->set_debug_info(DebugInfo());
    written.back()->implementation_type() = df::ImplementationType("BLAS");

    serializer::JSONSerializer serializer;
    const json document = serializer.serialize(t.f, nullptr, nullptr);
    const json& first = document["root"]["children"][0]["dataflow"]["nodes"];
    const auto unary_object =
        std::find_if(first.begin(), first.end(), [](const json& n) { return n.contains("code"); });
    ASSERT_NE(unary_object, first.end());
    EXPECT_EQ((*unary_object)["shape"], json::array());

    json copy = document;
    std::unique_ptr<StructuredVELK> read = serializer.deserialize(copy);
    ASSERT_EQ(read->root().size(), written.size());
    for (std::size_t i = 0; i < written.size(); ++i) {
        const df::LibraryNode& before = *written[i];
        SCOPED_TRACE(before.code().value() + " " + std::to_string(i));
        auto& block = dynamic_cast<scf::Block&>(read->root().at(i).first);
        ASSERT_EQ(block.dataflow().library_nodes().size(), 1u);
        const df::LibraryNode& after = **block.dataflow().library_nodes().begin();
        EXPECT_EQ(typeid(after), typeid(before));
        EXPECT_EQ(after.code().value(), before.code().value());
        EXPECT_EQ(shape_texts(after), shape_texts(before));
        EXPECT_EQ(after.inputs(), before.inputs());
        EXPECT_EQ(after.outputs(), before.outputs());
        EXPECT_EQ(after.element_id(), before.element_id());
        EXPECT_EQ(after.implementation_type().value(), before.implementation_type().value());
        EXPECT_EQ(after.debug_info().has(), before.debug_info().has());
        EXPECT_EQ(after.debug_info().start_line(), before.debug_info().start_line());
        EXPECT_EQ(block.dataflow().in_degree(after), before.get_parent().in_degree(before));
        if (const auto* reduce = dynamic_cast<const ReduceNode*>(&before)) {
            const auto& read_back = dynamic_cast<const ReduceNode&>(after);
            EXPECT_EQ(read_back.axes(), reduce->axes());
            EXPECT_EQ(read_back.keepdims(), reduce->keepdims());
        }
        if (const auto* transpose = dynamic_cast<const TransposeNode*>(&before)) {
            EXPECT_EQ(dynamic_cast<const TransposeNode&>(after).perm(), transpose->perm());
        }
        if (const auto* cast = dynamic_cast<const CastNode*>(&before)) {
            EXPECT_EQ(dynamic_cast<const CastNode&>(after).target_type(), cast->target_type());
        }
        // Memlets into the extra inputs ("alpha", "beta") are connected again.
        const auto connected = [](const df::DataFlowGraph& graph, const df::LibraryNode& node) {
            std::vector<std::string> connectors;
            for (const df::Memlet& memlet : graph.in_edges(node)) {
                connectors.push_back(memlet.dst_conn());
            }
            std::sort(connectors.begin(), connectors.end());
            return connectors;
        };
        EXPECT_EQ(connected(block.dataflow(), after), connected(before.get_parent(), before));
    }
    // Written again, the copy is the same document.
    EXPECT_EQ(serializer.serialize(*read, nullptr, nullptr), document);
}

// The target type must name a primitive type; 15.0 is Double.
TEST(TensorNodeSerializer, CastTargetTypeOutsideThePrimitiveTypesIsRefused) {
    TensorFunction t;
    scf::Block& block = t.b.add_block(t.f.root());
    CastNodeSerializer serializer;
    const json good = {{"code", "ml::Cast"},
                       {"shape", {"N"}},
                       {"target_type", 15.0},
                       {"debug_info", {{"has", false}}}};
    for (const json& target : {json(19), json(-1), json(2.5), json(4294967311u), json("15")}) {
        SCOPED_TRACE(target.dump());
        json object = good;
        object["target_type"] = target;
        EXPECT_ANY_THROW(serializer.deserialize(object, t.b, block));
        EXPECT_EQ(node_count(block), 0u);
    }
    json without = good;
    without.erase("target_type");
    EXPECT_THROW(serializer.deserialize(without, t.b, block), json::exception);
    EXPECT_EQ(node_count(block), 0u);
    auto& node = dynamic_cast<CastNode&>(serializer.deserialize(good, t.b, block));
    EXPECT_EQ(node.target_type(), PrimitiveType::Double);
}

TEST(TensorNodeSerializer, MalformedObjectsAddNothing) {
    TensorFunction t;
    scf::Block& block = t.b.add_block(t.f.root());
    ElementWiseBinaryNodeSerializer<AddNode> serializer;
    const json good = {{"code", "ml::Add"},
                       {"shape", {"N", "M + 1"}},
                       {"debug_info", {{"has", false}}}};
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
        EXPECT_EQ(node_count(block), 0u);
    }
    json without_shape = good;
    without_shape.erase("shape");
    EXPECT_THROW(serializer.deserialize(without_shape, t.b, block), json::exception);
    EXPECT_EQ(node_count(block), 0u);

    ReduceNodeSerializer<SumNode> reduce;
    const json sum = {{"code", "ml::Sum"},          {"shape", {"N", "M"}},
                      {"axes", {1}},                {"keepdims", false},
                      {"debug_info", {{"has", false}}}};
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

    BroadcastNodeSerializer broadcast;
    const json spread = {{"code", "ml::Broadcast"},
                         {"input_shape", {"1", "M"}},
                         {"output_shape", {"N", "M"}},
                         {"debug_info", {{"has", false}}}};
    for (const char* key : {"input_shape", "output_shape", "code"}) {
        SCOPED_TRACE(key);
        json object = spread;
        object.erase(key);
        EXPECT_THROW(broadcast.deserialize(object, t.b, block), json::exception);
        EXPECT_EQ(node_count(block), 0u);
    }

    TransposeNodeSerializer transpose;
    const json swap = {{"code", "ml::Transpose"},
                       {"shape", {"N", "M"}},
                       {"perm", {1, 0}},
                       {"debug_info", {{"has", false}}}};
    for (const json& perm : {json::array({"1", 0}), json("10"), json()}) {
        SCOPED_TRACE(perm.dump());
        json object = swap;
        if (perm.is_null()) {
            object.erase("perm");
        } else {
            object["perm"] = perm;
        }
        EXPECT_THROW(transpose.deserialize(object, t.b, block), json::exception);
        EXPECT_EQ(node_count(block), 0u);
    }
    for (const json& perm : {json::array({0}), json::array({1, 1})}) {
        json object = swap;
        object["perm"] = perm;
        EXPECT_THROW(transpose.deserialize(object, t.b, block), std::invalid_argument);
        EXPECT_EQ(node_count(block), 0u);
    }
    // Without "shape" a node is of rank 0; 1.0 reads as 1.
    json rank0 = swap;
    rank0.erase("shape");
    rank0["perm"] = json::array();
    EXPECT_TRUE(dynamic_cast<TransposeNode&>(transpose.deserialize(rank0, t.b, block))
                    .shape()
                    .empty());
    json whole = swap;
    whole["perm"] = json::array({1.0, 0});
    EXPECT_EQ(dynamic_cast<TransposeNode&>(transpose.deserialize(whole, t.b, block)).perm(),
              (std::vector<std::int64_t>{1, 0}));
    const std::size_t transposes = node_count(block);
    EXPECT_EQ(transposes, 2u);
    // A softmax object with keepdims true cannot be read.
    ReduceNodeSerializer<SoftmaxNode> softmax;
    json kept = sum;
    kept["code"] = "ml::Softmax";
    kept["keepdims"] = true;
    EXPECT_EQ(test_support::error_of([&] { softmax.deserialize(kept, t.b, block); }),
              "Unsupported attribute on library node: softmax");
    EXPECT_EQ(node_count(block), transposes);
    scf::Block& fresh = t.b.add_block(t.f.root());

    // Outside the data-flow reader the node keeps the builder's id and no implementation type.
    auto& node = dynamic_cast<AddNode&>(serializer.deserialize(good, t.b, fresh));
    EXPECT_EQ(shape_texts(node), (std::vector<std::string>{"N", "1 + M"}));
    EXPECT_FALSE(node.debug_info().has());
    EXPECT_EQ(node.implementation_type().value(), "");
}

} // namespace
} // namespace velk::math::tensor::test
