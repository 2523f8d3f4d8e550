/*
 * Checks how an input shape is paired with an output shape, which flat indices the expansion reads
 * and writes, and that the expansion works beside another node. Refused shapes go through
 * validation and expansion alike and must give the same error, with the graph left as it was.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "library_nodes/math/tensor/add_node.h"
#include "library_nodes/math/tensor/broadcast_node.h"
#include "support/expect_error.h"
#include "tests/library_nodes/math/tensor/tensor_fixture.h"

namespace velk::math::tensor::test {
namespace {

using test_support::error_of;

BroadcastNode& broadcast_in(TensorFunction& t, scf::Block& block, const std::string& x,
                            const std::string& y, const Shape& input, const Shape& output) {
    auto& node = static_cast<BroadcastNode&>(
        t.b.add_library_node<BroadcastNode>(block, DebugInfo(), input, output));
    t.b.add_computational_memlet(block, t.b.add_access(block, x), node, "X", {}, t.f.type(x));
    t.b.add_computational_memlet(block, node, "Y", t.b.add_access(block, y), {}, t.f.type(y));
    return node;
}

TEST(BroadcastNode, ShapesPairFromTheOutermostOrAreRefused) {
    const symbolic::Expression one = symbolic::one();
    const symbolic::Expression N = sym("N"), M = sym("M");
    struct Case {
        Shape input, output;
        std::string error;
    };
    // Dimension k of the input pairs with dimension k of the output, counted from the left, unlike
    // NumPy, which lines shapes up from the right. An input that runs out, such as {N} for {N, M},
    // repeats along the rest; an input that is longer, such as {N, one} for {N}, may have nothing
    // but ones there.
    const std::vector<Case> cases = {
        {{one, M}, {N, M}, ""},
        {{N}, {N, M}, ""},
        {{}, {N, M}, ""},
        {{N, one}, {N}, ""},
        {{N, M}, {N, M}, ""},
        // M beside N would read past a buffer of M elements when N > M.
        {{M}, {N, M}, "BroadcastNode: Input dimension 0 of size M must be 1 or equal to output "
                      "dimension N"},
        // A symbol is a full dimension, even if it is 1 when the code runs.
        {{N, M}, {N, one}, "BroadcastNode: Input dimension 1 of size M must be 1 or equal to "
                           "output dimension 1"},
        {{N, M}, {N}, "BroadcastNode: Input dimension 1 of size M has no output dimension and "
                      "must be 1"},
        {{N}, {}, "BroadcastNode: The output shape must not be empty"},
    };
    for (const Case& c : cases) {
        TensorFunction t;
        scf::Block& block = t.b.add_block(t.f.root());
        auto& node = broadcast_in(t, block, "a", "y", c.input, c.output);
        SCOPED_TRACE(c.error);
        EXPECT_EQ(error_of([&] { node.validate(t.f); }), c.error);
        if (c.error.empty()) continue;
        // The expansion refuses it as well, before changing anything.
        analysis::AnalysisManager manager(t.f);
        EXPECT_EQ(error_of([&] { node.expand(t.b, manager); }), c.error);
        // The root still holds the one block, and the block its three nodes: the access to a, the
        // broadcast and the access to y.
        EXPECT_EQ(t.f.root().size(), 1u);
        EXPECT_EQ(node_count(block), 3u);
    }
}

TEST(BroadcastNode, ExpansionIndexesThePairedDimensions) {
    TensorFunction t;
    // Takes the name _i00 in advance, so the expansion has to pick _i01 for its outer index and
    // not reuse a container that exists.
    t.b.add_container("_i00", types::Scalar(PrimitiveType::Int64));
    scf::Block& block = t.b.add_block(t.f.root());
    broadcast_in(t, block, "a", "y", {symbolic::one(), sym("M")}, {sym("N"), sym("M")});
    ASSERT_TRUE(t.expand());
    t.f.validate();
    auto& outer = dynamic_cast<scf::Map&>(dynamic_cast<scf::Sequence&>(t.f.root().at(0).first)
                                              .at(0).first);
    EXPECT_EQ(outer.indvar()->__str__(), "_i01");
    EXPECT_EQ(t.f.type("_i01").primitive_type(), PrimitiveType::Int64);
    scf::Block& body = element_block(outer.root());
    std::vector<std::string> subsets;
    for (const df::Memlet& memlet : body.dataflow().edges()) {
        subsets.push_back(memlet.subset().at(0)->__str__());
    }
    // Sorted because the order of the edges does not matter. The input's dimension of size 1 adds
    // nothing to its index: with M = 4, _i01 = 2 and _i10 = 3, element a[3] goes to y[11].
    std::sort(subsets.begin(), subsets.end());
    EXPECT_EQ(subsets, (std::vector<std::string>{"_i10", "_i10 + M*_i01"}));
}

TEST(BroadcastNode, BesideOtherNodesInOneBlockAllExpand) {
    // y = a[N] repeated along M, beside z = a + b, both reading a.
    expect_one_block_computes_like_separate_ones(
        [](TensorFunction& t, scf::Block* block) {
            // Without a shared block, the second block is appended after the first is filled. y
            // takes N*M elements, which is why its array below is given as size * size.
            scf::Block& first = block ? *block : t.b.add_block(t.f.root());
            broadcast_in(t, first, "a", "y", {sym("N")}, {sym("N"), sym("M")});
            scf::Block& second = block ? *block : t.b.add_block(t.f.root());
            t.binary_in<AddNode>(second, "a", "b", "z", {sym("N")});
        },
        {test_support::Argument::array("a", "size"), test_support::Argument::array("b", "size"),
         test_support::Argument::array("y", "size * size")});
}

} // namespace
} // namespace velk::math::tensor::test
