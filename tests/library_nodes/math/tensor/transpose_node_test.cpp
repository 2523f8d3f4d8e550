/*
 * Checks the transpose node from construction to expansion: which permutations it refuses, what an
 * empty one turns into, and which linear offsets the expanded loops read and write. The expansion
 * tests wire a node with transpose_in, call expand, validate the function and then look into the
 * innermost element block. The last test compares a block shared with an add node against separate
 * blocks.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "library_nodes/math/tensor/add_node.h"
#include "library_nodes/math/tensor/transpose_node.h"
#include "support/expect_error.h"
#include "tests/library_nodes/math/tensor/tensor_fixture.h"

namespace velk::math::tensor::test {
namespace {

using test_support::error_of;

// Builds the node with both memlets attached. An empty perm asks for the axes in reverse order.
TransposeNode& transpose_in(TensorFunction& t, scf::Block& block, const std::string& x,
                            const std::string& y, const Shape& shape,
                            const std::vector<std::int64_t>& perm) {
    auto& node = static_cast<TransposeNode&>(
        t.b.add_library_node<TransposeNode>(block, DebugInfo(), shape, perm));
    // The map starts empty on every call, so no earlier read is carried over from another node.
    std::map<std::string, df::AccessNode*> reads;
    df::AccessNode& in = t.input(block, x, reads);
    // The type is asked of the access node rather than looked up by name, because x may be a
    // literal such as "2.5" that is no container of the function.
    t.b.add_computational_memlet(block, in, node, "X", {}, t.type_of(in));
    t.b.add_computational_memlet(block, node, "Y", t.b.add_access(block, y), {}, t.f.type(y));
    return node;
}

TEST(TransposeNode, PermutationsOtherThanEveryAxisOnceAreRefused) {
    const Shape shape{sym("N"), sym("M"), sym("K")};
    struct Case {
        std::vector<std::int64_t> perm;
        std::string error;
    };
    const std::string every_axis = "Permutation must hold every axis exactly once";
    // Against three axes: too few, too many, axis 0 twice, axis 3 beyond the last one (2), and a
    // negative axis. The last three have the right length, so they get past the rank check.
    for (const Case& c : std::vector<Case>{
             {{0, 1}, "Permutation rank must match shape rank"},
             {{0, 1, 2, 3}, "Permutation rank must match shape rank"},
             {{0, 0, 1}, every_axis},
             {{0, 1, 3}, every_axis},
             {{-1, 0, 1}, every_axis},
         }) {
        TensorFunction t;
        scf::Block& block = t.b.add_block(t.f.root());
        // EXPECT_THROW sees just the type, so the inner handler checks the text and throws the
        // exception on for the outer check.
        EXPECT_THROW(
            {
                try {
                    t.b.add_library_node<TransposeNode>(block, DebugInfo(), shape, c.perm);
                } catch (const std::invalid_argument& e) {
                    EXPECT_EQ(std::string(e.what()), c.error);
                    throw;
                }
            },
            std::invalid_argument);
        // A refused node must leave nothing behind in the block.
        EXPECT_EQ(node_count(block), 0u);
    }
    TensorFunction t;
    scf::Block& block = t.b.add_block(t.f.root());
    // The lambda returns the permutation by value, so the result does not depend on the node it
    // came from.
    auto make = [&](const Shape& s, const std::vector<std::int64_t>& perm) {
        return static_cast<TransposeNode&>(
                   t.b.add_library_node<TransposeNode>(block, DebugInfo(), s, perm))
            .perm();
    };
    // For rank 3 the default is the reversal 2, 1, 0. A given permutation is kept as it is, and
    // rank 0 yields an empty one, which also passes the check.
    EXPECT_EQ(make(shape, {}), (std::vector<std::int64_t>{2, 1, 0}));
    EXPECT_EQ(make(shape, {0, 2, 1}), (std::vector<std::int64_t>{0, 2, 1}));
    EXPECT_EQ(make({}, {}), std::vector<std::int64_t>{});
}

TEST(TransposeNode, ExpansionWalksTheInputAndWritesThePermutedPlace) {
    TensorFunction t;
    scf::Block& block = t.b.add_block(t.f.root());
    transpose_in(t, block, "a", "y", {sym("N"), sym("M"), sym("K")}, {0, 2, 1});
    ASSERT_TRUE(t.expand());
    t.f.validate();
    // After expansion the first child of the root is a sequence, and the block with the element
    // copy lies inside it.
    scf::Block& body = element_block(dynamic_cast<scf::Sequence&>(t.f.root().at(0).first));
    std::string input, output;
    for (const df::Memlet& memlet : body.dataflow().edges()) {
        // A memlet that leaves an access node is the read; one that leaves anything else is the
        // write.
        const auto* access = dynamic_cast<const df::AccessNode*>(&memlet.src());
        (access != nullptr ? input : output) = memlet.subset().at(0)->__str__();
    }
    // The input is row-major over N, M, K, giving _i0*M*K + _i1*K + _i2. With permutation 0, 2, 1
    // the output is N, K, M, so the same element goes to _i0*K*M + _i2*M + _i1. The order of the
    // terms is that of the printer.
    EXPECT_EQ(input, "_i2 + K*M*_i0 + K*_i1");
    EXPECT_EQ(output, "_i1 + K*M*_i0 + M*_i2");
}

TEST(TransposeNode, LiteralInputBecomesAConstant) {
    TensorFunction t;
    scf::Block& block = t.b.add_block(t.f.root());
    transpose_in(t, block, "2.5", "y", {sym("N")}, {});
    ASSERT_TRUE(t.expand());
    t.f.validate();
    scf::Block& body = element_block(dynamic_cast<scf::Sequence&>(t.f.root().at(0).first));
    std::size_t constants = 0;
    for (const df::DataFlowNode& node : body.dataflow().nodes()) {
        if (const auto* constant = dynamic_cast<const df::ConstantNode*>(&node)) {
            EXPECT_EQ(constant->data(), "2.5");
            ++constants;
        }
    }
    // The literal appears once as a constant node in the element block, and its text must not have
    // been declared as a container.
    EXPECT_EQ(constants, 1u);
    EXPECT_FALSE(t.f.exists("2.5"));
}

TEST(TransposeNode, BesideOtherNodesInOneBlockAllExpand) {
    // y = a[N, M] transposed beside z = a + b, both reading a.
    expect_one_block_computes_like_separate_ones(
        [](TensorFunction& t, scf::Block* block) {
            // Given a block, both nodes share it; given null, the transpose and the add get a
            // block each, in this order. The helper compares the results of the two layouts.
            scf::Block& first = block ? *block : t.b.add_block(t.f.root());
            transpose_in(t, first, "a", "y", {sym("N"), sym("M")}, {});
            scf::Block& second = block ? *block : t.b.add_block(t.f.root());
            t.binary_in<AddNode>(second, "a", "b", "z", {sym("N")});
        },
        {test_support::Argument::array("a", "size * size"),
         test_support::Argument::array("b", "size"),
         test_support::Argument::array("y", "size * size")});
}

} // namespace
} // namespace velk::math::tensor::test
