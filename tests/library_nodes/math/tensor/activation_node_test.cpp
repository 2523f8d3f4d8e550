/*
 * Builds activation nodes over N elements, with optional operands from containers or literals, and
 * checks how they validate and expand. One helper wires the nodes; the tests then expand the whole
 * function or a single node and look at the graph that results, or validate it and look at the
 * error.
 */
#include <gtest/gtest.h>

#include "library_nodes/math/tensor/add_node.h"
#include "library_nodes/math/tensor/elu_node.h"
#include "library_nodes/math/tensor/hard_sigmoid_node.h"
#include "library_nodes/math/tensor/leaky_relu_node.h"
#include "library_nodes/math/tensor/relu_node.h"
#include "library_nodes/math/tensor/sigmoid_node.h"
#include "support/expect_error.h"
#include "tests/library_nodes/math/tensor/tensor_fixture.h"

namespace velk::math::tensor::test {
namespace {

// The activation of x into y, with `alpha` (and `beta`) wired when not empty: a container
// through an access node, anything else a literal of the function's kind.
template <class T> T& activation_in(TensorFunction& t, scf::Block& block, const std::string& x,
                                    const std::string& y, const std::string& alpha = "",
                                    const std::string& beta = "") {
    T& node = t.unary_in<T>(block, x, y, {sym("N")});
    std::map<std::string, df::AccessNode*> reads;
    // An empty name leaves its connector without a memlet. The reads map is shared by alpha and
    // beta and starts empty for each activation.
    for (const auto& [connector, name] : {std::pair{"alpha", alpha}, std::pair{"beta", beta}}) {
        if (name.empty()) continue;
        df::AccessNode& source = t.input(block, name, reads);
        // type_of is asked with the access node and not the name, as a literal such as 0.25 has no
        // container to look up.
        t.b.add_memlet(block, source, "void", node, connector, {}, t.type_of(source));
    }
    return node;
}

TEST(ActivationNode, ConnectedOperandsExpandAndGoWithTheNode) {
    TensorFunction t;
    scf::Block& block = t.b.add_block(t.f.root());
    activation_in<HardSigmoidNode>(t, block, "a", "y", "s", "0.25");
    t.f.validate();
    ASSERT_TRUE(t.expand());
    t.f.validate();
    serializer::JSONSerializer writer;
    // Searches the whole dump, so a leftover ml:: name is caught wherever it sits in the function.
    EXPECT_EQ(writer.serialize(t.f, nullptr, nullptr).dump().find("ml::"), std::string::npos);
    // The copies of s and of the literal feed the multiply-add inside the loop.
    scf::Block& body = element_block(dynamic_cast<scf::Sequence&>(t.f.root().at(0).first));
    bool read_s = false, read_literal = false;
    for (const df::DataFlowNode& node : body.dataflow().nodes()) {
        if (const auto* constant = dynamic_cast<const df::ConstantNode*>(&node)) {
            read_literal = read_literal || constant->data() == "0.25";
        } else if (const auto* access = dynamic_cast<const df::AccessNode*>(&node)) {
            read_s = read_s || access->data() == "s";
        }
    }
    EXPECT_TRUE(read_s);
    EXPECT_TRUE(read_literal);
}

TEST(ActivationNode, DeclinesTwoMemletsIntoOneInput) {
    TensorFunction t;
    scf::Block& block = t.b.add_block(t.f.root());
    EluNode& node = activation_in<EluNode>(t, block, "a", "y", "s");
    t.b.add_memlet(block, t.b.add_access(block, "b"), "void", node, "alpha", {}, t.f.type("b"));
    // Taken after the second memlet into alpha is in place, so the comparison below shows that a
    // declined expansion leaves the graph exactly as it was.
    const std::string before = serializer::JSONSerializer().serialize(t.f, nullptr, nullptr).dump();
    EXPECT_FALSE(node.expand(t.b, *std::make_unique<analysis::AnalysisManager>(t.f)));
    EXPECT_EQ(serializer::JSONSerializer().serialize(t.f, nullptr, nullptr).dump(), before);
}

TEST(ActivationNode, IntegerElementsAreRefused) {
    TensorFunction t(PrimitiveType::Int32);
    scf::Block& block = t.b.add_block(t.f.root());
    // The node can be built over Int32 elements; it is validation that refuses them.
    activation_in<ReLUNode>(t, block, "a", "y");
    test_support::expect_invalid(
        [&] { t.f.validate(); },
        "TensorNode: This operation does not support integer types. Found type: Int32");
}

TEST(ActivationNode, BesideEachOtherInOneBlockAllExpand) {
    // Every activation; the hard sigmoid in place (z is read and written).
    expect_one_block_computes_like_separate_ones(
        [](TensorFunction& t, scf::Block* block) {
            // With a shared block each call returns that block; with a null block each call
            // appends a new one, so the activations run in the order written here.
            const auto next = [&]() -> scf::Block& {
                return block ? *block : t.b.add_block(t.f.root());
            };
            // The outputs y, c, d, e and z are distinct and none is read by another activation, so
            // the result does not depend on the order within one block.
            activation_in<ReLUNode>(t, next(), "a", "y");
            activation_in<SigmoidNode>(t, next(), "b", "c");
            activation_in<EluNode>(t, next(), "a", "d", "s");
            activation_in<LeakyReLUNode>(t, next(), "b", "e", "0.5");
            activation_in<HardSigmoidNode>(t, next(), "z", "z", "s", "0.25");
        },
        {test_support::Argument::array("a", "size"), test_support::Argument::array("b", "size"),
         test_support::Argument::array("c", "size"), test_support::Argument::array("d", "size"),
         test_support::Argument::array("e", "size"), test_support::Argument::array("y", "size"),
         test_support::Argument::array("z", "size"), test_support::Argument::random("s", -2, 2)});
}

} // namespace
} // namespace velk::math::tensor::test
