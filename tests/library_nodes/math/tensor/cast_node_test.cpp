/*
 * Casts arrays and a literal to Float and checks the memlets a cast accepts and the loop body it
 * expands into. The fixture adds the Float and nested pointer containers that the tests need, and
 * its helper puts each cast into a block of its own. The last test wires its casts by hand, since
 * there two of them have to share a block.
 */
#include <gtest/gtest.h>

#include "ir/data_flow/tasklet.h"
#include "library_nodes/math/tensor/cast_node.h"
#include "support/expect_error.h"
#include "tests/library_nodes/math/tensor/tensor_fixture.h"

namespace velk::math::tensor::test {
namespace {

// Doubles a, Floats f, pointers to Float pointers p: x cast into y over [N].
struct CastFunction : TensorFunction {
    CastFunction() {
        b.add_container("f", pointer_to(PrimitiveType::Float), true);
        const types::Pointer float_pointer = pointer_to(PrimitiveType::Float);
        // The cast to the base type makes this a pointer to float_pointer; passed as it is,
        // float_pointer would be copied and p would have the type of f.
        b.add_container("p", types::Pointer(static_cast<const types::IType&>(float_pointer)), true);
    }
    // x may be a container or a literal, which input() turns into the node to read from. An empty
    // x_subset hands over the whole tensor. The target type stays Float whatever y holds.
    CastNode& cast(const std::string& x, const std::string& y,
                   const symbolic::Subset& x_subset = {}) {
        scf::Block& block = b.add_block(f.root());
        auto& node = static_cast<CastNode&>(b.add_library_node<CastNode>(
            block, DebugInfo(), Shape{sym("N")}, PrimitiveType::Float));
        std::map<std::string, df::AccessNode*> reads;
        df::AccessNode& in = input(block, x, reads);
        b.add_computational_memlet(block, in, node, "X", x_subset, type_of(in));
        b.add_computational_memlet(block, node, "Y", b.add_access(block, y), {}, f.type(y));
        return node;
    }
};

TEST(CastNode, ElementTypesMayDifferButMemletsMustBeWholeFlatTensors) {
    CastFunction t;
    t.cast("a", "f");
    t.f.validate();

    // Each refusal has a function of its own, so one error cannot hide the other.
    CastFunction nested;
    nested.cast("p", "a");
    test_support::expect_invalid([&] { nested.f.validate(); },
                                 "CastNode: Input memlet pointer must be flat (pointer to "
                                 "scalar). Found type: Pointer(Scalar(Float))");
    CastFunction element;
    element.cast("a", "f", {symbolic::zero()});
    test_support::expect_invalid([&] { element.f.validate(); },
                                 "CastNode: Input memlet pointer must not be dereferenced.");
}

TEST(CastNode, ExpandsIntoOneAssignmentAndReadsALiteralAsAConstant) {
    for (const std::string& input : {"a", "3"}) {
        SCOPED_TRACE(input);
        CastFunction t;
        CastNode& node = t.cast(input, "f");
        // The clone is checked before the expansion, while the node is still in the graph, and
        // must carry the target type over.
        EXPECT_EQ(dynamic_cast<CastNode&>(*node.clone(99, node.vertex(), node.get_parent()))
                      .target_type(),
                  PrimitiveType::Float);
        ASSERT_TRUE(t.expand());
        t.f.validate();
        scf::Block& body = element_block(dynamic_cast<scf::Sequence&>(t.f.root().at(0).first));
        std::size_t tasklets = 0, constants = 0;
        for (const df::DataFlowNode& n : body.dataflow().nodes()) {
            if (const auto* tasklet = dynamic_cast<const df::Tasklet*>(&n)) {
                EXPECT_EQ(tasklet->code(), df::assign);
                ++tasklets;
            }
            if (dynamic_cast<const df::ConstantNode*>(&n) != nullptr) ++constants;
        }
        EXPECT_EQ(tasklets, 1u);
        EXPECT_EQ(constants, input == "3" ? 1u : 0u);
        // The literal must not have been registered as a container under its own text.
        EXPECT_FALSE(t.f.exists("3"));
    }
}

TEST(CastNode, BesideOtherNodesInOneBlockAllExpand) {
    expect_one_block_computes_like_separate_ones(
        [](TensorFunction& t, scf::Block* block) {
            // The plain fixture is used here, so the Float outputs are added on each build.
            for (const char* name : {"f", "g"}) {
                t.b.add_container(name, pointer_to(PrimitiveType::Float), true);
            }
            // The two casts share no container, so either may go first when they sit in one block.
            for (const auto& [x, y] : {std::pair{"a", "f"}, std::pair{"b", "g"}}) {
                scf::Block& here = block ? *block : t.b.add_block(t.f.root());
                auto& node = t.b.add_library_node<CastNode>(here, DebugInfo(), Shape{sym("N")},
                                                            PrimitiveType::Float);
                t.b.add_computational_memlet(here, t.b.add_access(here, x), node, "X", {},
                                             t.f.type(x));
                t.b.add_computational_memlet(here, node, "Y", t.b.add_access(here, y), {},
                                             t.f.type(y));
            }
        },
        {test_support::Argument::array("a", "size"), test_support::Argument::array("b", "size"),
         test_support::Argument::array("f", "size"), test_support::Argument::array("g", "size")});
}

} // namespace
} // namespace velk::math::tensor::test
