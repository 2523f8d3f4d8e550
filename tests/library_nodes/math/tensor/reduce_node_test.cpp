/*
 * Runs reductions and other tensor nodes through validation and expansion in small generated
 * functions. The tests on axes and on refused folds question single nodes directly. The tests on
 * accumulator types and sizes run the whole expansion pipeline and then look through the
 * containers or the tree it leaves, and the last one compares computed results. Nodes are added
 * and wired by TensorFunction, so a block has to exist before a node can go into it, and checks on
 * an expanded function come after its expand call.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "library_nodes/math/tensor/add_node.h"
#include "library_nodes/math/tensor/broadcast_node.h"
#include "library_nodes/math/tensor/cast_node.h"
#include "library_nodes/math/tensor/conv_node.h"
#include "library_nodes/math/tensor/max_node.h"
#include "library_nodes/math/tensor/mean_node.h"
#include "library_nodes/math/tensor/min_node.h"
#include "library_nodes/math/tensor/softmax_node.h"
#include "library_nodes/math/tensor/std_node.h"
#include "library_nodes/math/tensor/sum_node.h"
#include "library_nodes/math/tensor/transpose_node.h"
#include "library_nodes/stdlib/malloc_node.h"
#include "ir/structured_control_flow/if_else.h"
#include "ir/structured_control_flow/structured_loop.h"
#include "symbolic/special_functions.h"
#include "support/expect_error.h"
#include "tests/library_nodes/math/tensor/tensor_fixture.h"

namespace velk::math::tensor::test {
namespace {

using test_support::error_of;

// Expressions are compared by their printed form, so an expected text has to follow the term order
// of the printer, as in max(0, K)*max(0, N).
std::vector<std::string> texts(const Shape& shape) {
    std::vector<std::string> result;
    for (const auto& e : shape) result.push_back(e->__str__());
    return result;
}

// In rank 3 the axis -1 means 3 - 1 = 2, so {2, -1, 0} names axes 2, 2 and 0. Sorted and without
// the repeat that is {0, 2}, which leaves only extent M of dimension 1 in the output.
TEST(ReduceNode, AxesCountFromTheEndAndOnce) {
    TensorFunction t;
    scf::Block& block = t.b.add_block(t.f.root());
    const Shape shape{sym("N"), sym("M"), sym("K")};
    auto& sum = t.reduce_in<SumNode>(block, "a", "y", shape, {2, -1, 0}, false);
    EXPECT_EQ(sum.reduced_dimensions(), (std::vector<std::size_t>{0, 2}));
    EXPECT_EQ(texts(sum.output_shape()), std::vector<std::string>{"M"});
    // An extent below 1 folds nothing.
    EXPECT_EQ(sum.reduced_count()->__str__(), "max(0, K)*max(0, N)");
    // The node keeps the list as it was given; the sorted form is a separate answer from
    // reduced_dimensions().
    EXPECT_EQ(sum.axes(), (std::vector<std::int64_t>{2, -1, 0}));
    EXPECT_EQ(error_of([&] { sum.validate(t.f); }), "");

    // Axis -2 is 3 - 2 = 1. With keepdims the folded dimension stays as extent 1, so the output
    // keeps rank 3.
    auto& kept = t.reduce_in<MaxNode>(block, "b", "z", shape, {-2}, true);
    EXPECT_EQ(texts(kept.output_shape()), (std::vector<std::string>{"N", "1", "K"}));
    // Valid axes for rank 3 run from -3 to 2, and these two are the first values beyond either
    // end.
    for (std::int64_t axis : {3, -4}) {
        // Adding the node succeeds even with a bad axis, because the range is checked by validate
        // and expand. Axis 0 is valid and comes first, so the message has to name the second entry
        // as it was given, -4 and not -1.
        auto& bad = t.reduce_in<MinNode>(block, "c", "e", shape, {0, axis}, false);
        const std::string message =
            "ReduceNode: Axis " + std::to_string(axis) + " is out of range for rank 3";
        EXPECT_EQ(error_of([&] { bad.validate(t.f); }), message);
        // The expansion refuses it as well, before changing anything.
        analysis::AnalysisManager manager(t.f);
        EXPECT_EQ(error_of([&] { bad.expand(t.b, manager); }), message);
        // The root still holds just the block that all these nodes were added to.
        EXPECT_EQ(t.f.root().size(), 1u);
    }
}

// Both nodes inherit the per-element hook of a reduction but refuse it, so a caller that treats
// them like a sum gets an error that names the class. Their own expansion is exercised by the
// tests below.
TEST(ReduceNode, MeanAndStdDoNotFoldElementByElement) {
    TensorFunction t;
    scf::Block& block = t.b.add_block(t.f.root());
    auto& mean = t.reduce_in<MeanNode>(block, "a", "y", {sym("N")}, {0}, false);
    auto& std = t.reduce_in<StdNode>(block, "b", "z", {sym("N")}, {0}, false);
    analysis::AnalysisManager manager(t.f);
    const types::Scalar f64(PrimitiveType::Double);
    // The refusal comes before the arguments matter, which is why empty lists will do for the last
    // two.
    EXPECT_EQ(error_of([&] {
                  mean.expand_reduction(t.b, manager, t.f.root(), "a", "y", f64, f64, {}, {});
              }),
              "MeanNode::expand_reduction should not be called");
    EXPECT_EQ(error_of([&] {
                  std.expand_reduction(t.b, manager, t.f.root(), "a", "y", f64, f64, {}, {});
              }),
              "StdNode::expand_reduction should not be called");
    // An empty axis list is accepted when the node is added. The call neither validates nor
    // expands the node.
    EXPECT_EQ(error_of([&] { t.reduce_in<MeanNode>(block, "c", "e", {sym("N")}, {}, false); }),
              "");
}

// Each output element is folded in a scalar of the accumulator type and stored once: Float and
// the narrower floating types sum in Double (BFloat sums run in test_bfloat.py), maxima and
// other types in their own type.
TEST(ReduceNode, SumsOfNarrowFloatsRunInDouble) {
    using Expand = std::function<void(TensorFunction&, scf::Block&)>;
    // Folds M for each of the N rows, so the accumulator is used inside an outer loop.
    const Expand sum = [](TensorFunction& t, scf::Block& block) {
        t.reduce_in<SumNode>(block, "a", "y", {sym("N"), sym("M")}, {1}, false);
    };
    // Folds both dimensions down to a single element of y.
    const Expand mean = [](TensorFunction& t, scf::Block& block) {
        t.reduce_in<MeanNode>(block, "a", "y", {sym("N"), sym("M")}, {0, 1}, false);
    };
    // The only one of the four builders with keepdims set: y has shape 1 by M here.
    const Expand std_dev = [](TensorFunction& t, scf::Block& block) {
        t.reduce_in<StdNode>(block, "a", "y", {sym("N"), sym("M")}, {0}, true);
    };
    // A maximum adds nothing up, so it gains no precision from a wider type and is the
    // counterexample to the sums in the table.
    const Expand max = [](TensorFunction& t, scf::Block& block) {
        t.reduce_in<MaxNode>(block, "a", "y", {sym("N"), sym("M")}, {1}, false);
    };
    // Each row refers to one of the closures above instead of copying it, so they have to outlive
    // the table.
    const struct {
        const char* name;
        const Expand& expand;
        PrimitiveType element, accumulator;
    } cases[] = {
        {"sum", sum, PrimitiveType::BFloat, PrimitiveType::Double},
        {"sum", sum, PrimitiveType::Half, PrimitiveType::Double},
        {"sum", sum, PrimitiveType::Float, PrimitiveType::Double},
        {"sum", sum, PrimitiveType::Double, PrimitiveType::Double},
        {"sum", sum, PrimitiveType::X86_FP80, PrimitiveType::X86_FP80},
        {"sum", sum, PrimitiveType::Int32, PrimitiveType::Int32},
        {"mean", mean, PrimitiveType::BFloat, PrimitiveType::Double},
        {"std", std_dev, PrimitiveType::BFloat, PrimitiveType::Double},
        {"std", std_dev, PrimitiveType::Float, PrimitiveType::Double},
        {"max", max, PrimitiveType::Float, PrimitiveType::Float},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " of " + types::primitive_type_to_string(c.element));
        // The element type applies to all buffers of the function, input and output alike. Double
        // in an accumulator therefore comes from the expansion and not from an operand, except in
        // the row whose element is Double.
        TensorFunction t(c.element);
        c.expand(t, t.b.add_block(t.f.root()));
        ASSERT_TRUE(t.expand());
        EXPECT_EQ(error_of([&] { t.f.validate(); }), "");
        std::size_t accumulators = 0;
        for (const auto& [name, type] : t.f.containers()) {
            // rfind with position 0 matches only at the start of the name, so this is a prefix
            // test that accepts whatever suffix makes the name unique.
            if (name.rfind("_reduce_acc", 0) != 0 && name.rfind("_std_mean", 0) != 0) continue;
            ++accumulators;
            EXPECT_EQ(type->primitive_type(), c.accumulator) << name;
        }
        // Without this check a renamed temporary would match neither prefix, and the loop would
        // pass without having compared a type.
        EXPECT_GE(accumulators, 1u);
    }
}

// The sizes an expansion derives from its extents: the counts assigned between blocks, the
// byte sizes of Malloc nodes and the offsets of memlets, all through the tree.
void collect_sizes(const scf::ControlFlowNode& node, std::vector<symbolic::Expression>& sizes) {
    // The walk descends through sequences, loops and branches and collects at blocks. A node of
    // another kind adds nothing. Loop bounds and branch conditions are not collected, only what is
    // computed inside them.
    if (const auto* sequence = dynamic_cast<const scf::Sequence*>(&node)) {
        for (std::size_t i = 0; i < sequence->size(); ++i) {
            // The second half of a sequence entry is the transition that belongs to that child;
            // its assignments hold the element count of a mean, for example.
            for (const auto& [symbol, value] : sequence->at(i).second.assignments()) {
                sizes.push_back(value);
            }
            collect_sizes(sequence->at(i).first, sizes);
        }
    } else if (const auto* block = dynamic_cast<const scf::Block*>(&node)) {
        for (const df::LibraryNode* library : block->dataflow().library_nodes()) {
            if (const auto* malloc = dynamic_cast<const stdlib::MallocNode*>(library)) {
                sizes.push_back(malloc->size());
            }
        }
        // A memlet contributes one expression per dimension of its subset, so a scalar access with
        // an empty subset adds none.
        for (const df::Memlet& memlet : block->dataflow().edges()) {
            for (const symbolic::Expression& offset : memlet.subset()) sizes.push_back(offset);
        }
    } else if (const auto* loop = dynamic_cast<const scf::StructuredLoop*>(&node)) {
        collect_sizes(loop->root(), sizes);
    } else if (const auto* branch = dynamic_cast<const scf::IfElse*>(&node)) {
        for (std::size_t i = 0; i < branch->size(); ++i) collect_sizes(branch->at(i).first, sizes);
    }
}

// Connects a and then b to the node's inputs, its output "Y" to y.
void wire(TensorFunction& t, scf::Block& block, df::LibraryNode& node,
          const std::vector<const char*>& inputs) {
    // There are two operands, so inputs may name at most two connectors. Connector i is fed by
    // operand i: {"X", "W"} connects a to X and b to W.
    const char* operands[] = {"a", "b"};
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        t.b.add_computational_memlet(block, t.b.add_access(block, operands[i]), node, inputs[i],
                                     {}, t.f.type(operands[i]));
    }
    t.b.add_computational_memlet(block, node, "Y", t.b.add_access(block, "y"), {}, t.f.type("y"));
}

// With Int32 extents, the count of a mean or standard deviation, the temporaries of a
// standard deviation and a softmax and the offsets of every expansion are computed in 64 bits:
// as int products they wrapped past 2^31 elements (a wrong mean, a malloc of a wrapped size,
// an element read or written at a wrapped offset).
TEST(ReduceNode, SizesDerivedFromInt32ExtentsAreComputedIn64Bits) {
    using Add = std::function<void(TensorFunction&, scf::Block&, const Shape&)>;
    // Each entry adds one node for a given two-extent shape. Kinds that need another rank build
    // their own shape from it, so all of them see the same Int32 symbols.
    const std::vector<std::pair<const char*, Add>> kinds = {
        {"mean", [](TensorFunction& t, scf::Block& k, const Shape& shape) {
             // Folding both axes leaves one value, so the result can go to the scalar s, and the
             // count is the product of all extents.
             t.reduce_in<MeanNode>(k, "a", "s", shape, {0, 1}, false);
         }},
        {"std", [](TensorFunction& t, scf::Block& k, const Shape& shape) {
             // Only axis 1 is folded, so the count is J*N, while the temporaries also depend on
             // the outer extent I.
             t.reduce_in<StdNode>(k, "a", "y", shape, {1}, false);
         }},
        {"softmax", [](TensorFunction& t, scf::Block& k, const Shape& shape) {
             t.reduce_in<SoftmaxNode>(k, "a", "y", shape, {1}, false);
         }},
        {"add", [](TensorFunction& t, scf::Block& k, const Shape& shape) {
             t.binary_in<AddNode>(k, "a", "b", "y", shape);
         }},
        {"cast", [](TensorFunction& t, scf::Block& k, const Shape& shape) {
             wire(t, k, t.b.add_library_node<CastNode>(k, DebugInfo(), shape, t.kind), {"X"});
         }},
        {"transpose", [](TensorFunction& t, scf::Block& k, const Shape& shape) {
             // The permutation lists each of 0, 1 and 2 once and so needs a third extent, for
             // which J is used again.
             const std::vector<std::int64_t> perm{2, 0, 1};
             wire(t, k,
                  t.b.add_library_node<TransposeNode>(
                      k, DebugInfo(), Shape{shape[0], shape[1], sym("J")}, perm),
                  {"X"});
         }},
        {"broadcast", [](TensorFunction& t, scf::Block& k, const Shape& shape) {
             // The input has extent 1 where the output has I, and the second extents agree, so
             // only the first dimension is stretched.
             wire(t, k,
                  t.b.add_library_node<BroadcastNode>(
                      k, DebugInfo(), Shape{symbolic::one(), shape[1]}, shape),
                  {"X"});
         }},
        {"conv", [](TensorFunction& t, scf::Block& k, const Shape& shape) {
             // J occurs in the kernel as well as in the input shape, so offsets into the weights
             // depend on an Int32 symbol too.
             const Shape kernel{sym("J"), sym("J")};
             wire(t, k,
                  t.b.add_library_node<ConvNode>(
                      k, DebugInfo(), Shape{shape[0], sym("J"), shape[1], sym("I")}, kernel,
                      Shape{}, Shape{}, Shape{}, sym("I"), symbolic::one()),
                  {"X", "W"});
         }},
    };
    for (const auto& [name, add] : kinds) {
        SCOPED_TRACE(name);
        TensorFunction t;
        for (const char* extent : {"I", "J"}) {
            t.b.add_container(extent, types::Scalar(PrimitiveType::Int32), true);
        }
        // The second extent is a product of an Int32 and an Int64 symbol, so it does not help to
        // widen only those extents that are a bare symbol: J inside J*N has to be widened as well.
        add(t, t.b.add_block(t.f.root()), Shape{sym("I"), symbolic::mul(sym("J"), sym("N"))});
        ASSERT_TRUE(t.expand());
        EXPECT_EQ(error_of([&] { t.f.validate(); }), "");
        std::vector<symbolic::Expression> sizes;
        collect_sizes(t.f.root(), sizes);
        // Guards against a walk that finds nothing, for which the loop below would pass without a
        // check.
        EXPECT_GE(sizes.size(), 2u);
        for (const symbolic::Expression& size : sizes) {
            SCOPED_TRACE(size->__str__());
            symbolic::Expression bare = size;
            for (const char* extent : {"I", "J"}) {
                bare = symbolic::subs(bare, symbolic::zext_i64(sym(extent)), sym("wide"));
            }
            for (const symbolic::Symbol& atom : symbolic::atoms(bare)) {
                EXPECT_TRUE(atom->get_name() != "I" && atom->get_name() != "J");
            }
        }
    }
}

TEST(ReduceNode, ReductionsBesideOtherNodesInOneBlockAllExpand) {
    // y = std(a, axis 1) and z = mean(a, axis 0) beside e = a + b, all reading a.
    expect_one_block_computes_like_separate_ones([](TensorFunction& t, scf::Block* block) {
        // Each call below asks for its own access to a, so in the shared block the three nodes do
        // not depend on one another.
        const Shape shape{sym("N"), sym("M")};
        // A null block asks for a new one per node; otherwise all three go into the block that was
        // passed. The callback has to follow this, since the helper compares exactly these two
        // forms.
        scf::Block& first = block ? *block : t.b.add_block(t.f.root());
        t.reduce_in<StdNode>(first, "a", "y", shape, {1}, false);
        scf::Block& second = block ? *block : t.b.add_block(t.f.root());
        t.reduce_in<MeanNode>(second, "a", "z", shape, {0}, true);
        scf::Block& third = block ? *block : t.b.add_block(t.f.root());
        // This sum covers only N elements, so its loop nest differs in rank from those of its
        // neighbours.
        t.binary_in<AddNode>(third, "a", "b", "e", {sym("N")});
    },
    {test_support::Argument::array("a", "size * size"),
     test_support::Argument::array("b", "size * size")});
}

} // namespace
} // namespace velk::math::tensor::test
