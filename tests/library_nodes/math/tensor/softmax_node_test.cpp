/*
 * Checks which axes and ranks a softmax accepts, how its expansion allocates and frees
 * temporaries, and whether it computes the same beside other nodes. The first two tests call
 * validate or expand on the node itself, so what they see is the direct effect of that node. The
 * last one goes through the full pipeline and compares results.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ir/exceptions.h"
#include "library_nodes/math/tensor/add_node.h"
#include "library_nodes/math/tensor/softmax_node.h"
#include "library_nodes/stdlib/free_node.h"
#include "library_nodes/stdlib/malloc_node.h"
#include "support/expect_error.h"
#include "tests/library_nodes/math/tensor/tensor_fixture.h"

namespace velk::math::tensor::test {
namespace {

using test_support::error_of;

std::vector<std::string> texts(const Shape& shape) {
    std::vector<std::string> result;
    for (const auto& e : shape) result.push_back(e->__str__());
    return result;
}

TEST(SoftmaxNode, AxesFollowTheReductionRuleAndRankZeroIsRefused) {
    TensorFunction t;
    scf::Block& block = t.b.add_block(t.f.root());
    const Shape shape{sym("N"), sym("M")};
    // A softmax has the shape of its input, and keepdims set to true is refused while the node is
    // being added. The fixture creates the node before the access nodes, so the count of 0 below
    // also shows that nothing was left half wired.
    EXPECT_EQ(error_of([&] { t.reduce_in<SoftmaxNode>(block, "a", "y", shape, {1}, true); }),
              "Unsupported attribute on library node: softmax");
    EXPECT_EQ(node_count(block), 0u);

    // The last axis counted from the end, a repeated one once.
    auto& last = t.reduce_in<SoftmaxNode>(block, "a", "y", shape, {-1, 1}, false);
    EXPECT_EQ(texts(last.reduced_shape()), (std::vector<std::string>{"N", "1"}));
    EXPECT_EQ(error_of([&] { last.validate(t.f); }), "");
    // An empty axis list folds no dimension here; it does not stand for all of them.
    auto& none = t.reduce_in<SoftmaxNode>(block, "b", "z", shape, {}, false);
    EXPECT_EQ(texts(none.reduced_shape()), (std::vector<std::string>{"N", "M"}));
    auto& out_of_range = t.reduce_in<SoftmaxNode>(block, "c", "e", shape, {2}, false);
    EXPECT_EQ(error_of([&] { out_of_range.validate(t.f); }),
              "ReduceNode: Axis 2 is out of range for rank 2");

    TensorFunction scalar_case;
    scf::Block& scalar_block = scalar_case.b.add_block(scalar_case.f.root());
    // A rank 0 node can be added. The refusal comes from validate and again from expand, with the
    // same text.
    auto& rank0 = scalar_case.reduce_in<SoftmaxNode>(scalar_block, "a", "y", {}, {}, false);
    const std::string message = "SoftmaxNode: Softmax needs a shape of rank 1 or more";
    EXPECT_EQ(error_of([&] { rank0.validate(scalar_case.f); }), message);
    analysis::AnalysisManager manager(scalar_case.f);
    EXPECT_EQ(error_of([&] { rank0.expand(scalar_case.b, manager); }), message);
    EXPECT_EQ(scalar_case.f.root().size(), 1u);
    // The two access nodes and the softmax are still in place, so the refused expansion removed
    // nothing.
    EXPECT_EQ(node_count(scalar_block), 3u);
}

TEST(SoftmaxNode, EveryTemporaryIsFreedOnce) {
    TensorFunction t(PrimitiveType::Float);
    scf::Block& block = t.b.add_block(t.f.root());
    t.reduce_in<SoftmaxNode>(block, "a", "y", {sym("N"), sym("M")}, {1}, false);
    analysis::AnalysisManager manager(t.f);
    // Expanding the node directly and not through the pipeline leaves its steps as separate blocks
    // in which the Malloc and Free nodes can be found. The block holds one library node, so the
    // first is the softmax.
    ASSERT_TRUE(dynamic_cast<SoftmaxNode&>(**block.dataflow().library_nodes().begin())
                    .expand(t.b, manager));
    t.f.validate();
    // The expansion puts a sequence where the block was. The reference casts here and in the loop
    // throw if a step has another form.
    auto& lowered = dynamic_cast<scf::Sequence&>(t.f.root().at(0).first);
    std::vector<std::string> allocated, freed;
    std::vector<std::string> sizes;
    for (std::size_t i = 0; i < lowered.size(); ++i) {
        auto& step = dynamic_cast<scf::Block&>(lowered.at(i).first);
        // An edge leaving a Malloc leads to the buffer it fills, and an edge entering a Free comes
        // from the buffer it releases. Walking the blocks in order gives both lists in program
        // order.
        for (const df::Memlet& memlet : step.dataflow().edges()) {
            if (dynamic_cast<const stdlib::MallocNode*>(&memlet.src()) != nullptr) {
                allocated.push_back(static_cast<const df::AccessNode&>(memlet.dst()).data());
                sizes.push_back(
                    static_cast<const stdlib::MallocNode&>(memlet.src()).size()->__str__());
            }
            if (dynamic_cast<const stdlib::FreeNode*>(&memlet.dst()) != nullptr) {
                freed.push_back(static_cast<const df::AccessNode&>(memlet.src()).data());
            }
        }
    }
    // The names follow the computation: maximum, its broadcast, the difference, the exponential,
    // the sum and its broadcast. The result goes to the argument y and needs no temporary.
    EXPECT_EQ(allocated, (std::vector<std::string>{"_softmax_max0", "_softmax_max_bcast0",
                                                   "_softmax_sub0", "_softmax_exp0",
                                                   "_softmax_sum0", "_softmax_sum_bcast0"}));
    // A Float takes 4 bytes. The maximum and the sum have the reduced shape N by 1, hence 4*N, and
    // the other four have the full shape. The sum is freed before the exponential although it is
    // allocated later, as its broadcast is its last reader while the exponential is still needed
    // for the division.
    EXPECT_EQ(sizes, (std::vector<std::string>{"4*N", "4*M*N", "4*M*N", "4*M*N", "4*N",
                                               "4*M*N"}));
    // Each right after its last reader.
    EXPECT_EQ(freed, (std::vector<std::string>{"_softmax_max0", "_softmax_max_bcast0",
                                               "_softmax_sub0", "_softmax_sum0", "_softmax_exp0",
                                               "_softmax_sum_bcast0"}));
}

TEST(SoftmaxNode, BesideOtherNodesInOneBlockAllExpand) {
    // y = softmax(a, axis 1) and z = softmax(a, axis 0) beside e = a + b, all reading a.
    expect_one_block_computes_like_separate_ones(
        [](TensorFunction& t, scf::Block* block) {
            const Shape shape{sym("N"), sym("M")};
            scf::Block& first = block ? *block : t.b.add_block(t.f.root());
            // In rank 2 this is axis 1, given from the end, so the two softmaxes run over
            // different dimensions of the same input.
            t.reduce_in<SoftmaxNode>(first, "a", "y", shape, {-1}, false);
            scf::Block& second = block ? *block : t.b.add_block(t.f.root());
            t.reduce_in<SoftmaxNode>(second, "a", "z", shape, {0}, false);
            scf::Block& third = block ? *block : t.b.add_block(t.f.root());
            // Only N elements of b are read, so its buffer can be smaller than that of a.
            t.binary_in<AddNode>(third, "a", "b", "e", {sym("N")});
        },
        {test_support::Argument::array("a", "size * size"),
         test_support::Argument::array("b", "size"),
         test_support::Argument::array("y", "size * size"),
         test_support::Argument::array("z", "size * size")});
}

} // namespace
} // namespace velk::math::tensor::test
