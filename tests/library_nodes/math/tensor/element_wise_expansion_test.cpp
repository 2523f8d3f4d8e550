/*
 * Checks how element-wise tensor nodes are lowered into nests of maps around a block that computes
 * one element. Most tests build nodes on named containers, expand them and then inspect the
 * result: the loop headers, the memlets rendered as text, the operation chosen for an element
 * type, or the debug information. Others place several nodes in one block, where expanding one
 * must split the block without disturbing its neighbours or the assignments on its transition.
 * Behaviour is covered too, by comparing one-block and separate-block forms and by compiling and
 * running an error function.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "codegen/dispatchers/register_default_dispatchers.h"
#include "library_nodes/math/cmath/cmath_node.h"
#include "library_nodes/math/tensor/abs_node.h"
#include "library_nodes/math/tensor/add_node.h"
#include "library_nodes/math/tensor/div_node.h"
#include "library_nodes/math/tensor/erf_node.h"
#include "library_nodes/math/tensor/exp_node.h"
#include "library_nodes/math/tensor/maximum_node.h"
#include "library_nodes/math/tensor/minimum_node.h"
#include "library_nodes/math/tensor/mul_node.h"
#include "library_nodes/math/tensor/pow_node.h"
#include "library_nodes/math/tensor/sqrt_node.h"
#include "library_nodes/math/tensor/sub_node.h"
#include "library_nodes/math/tensor/tanh_node.h"
#include "serializer/json_serializer.h"
#include "support/differential_test.h"
#include "tests/codegen/generated_code.h"
#include "tests/library_nodes/math/tensor/tensor_fixture.h"

namespace velk::math::tensor::test {
namespace {

std::string text(const symbolic::Expression& e) { return e->__str__(); }

// Renders a subset as "[i, j]". An empty subset gives "[]", which in the expectations below means
// a scalar or literal read as a whole.
std::string subset_text(const symbolic::Subset& subset) {
    std::string result = "[";
    // The opening bracket already counts as one character, so a size above 1 means an entry has
    // been written and a separator is due.
    for (const auto& e : subset) result += (result.size() > 1 ? ", " : "") + text(e);
    return result + "]";
}

// The memlets of a block as "src -> dst:conn [subset] type", in the graph's order.
std::vector<std::string> memlets(const scf::Block& block) {
    std::vector<std::string> result;
    // Constants are access nodes too, so they are told apart inside the access branch. Whatever is
    // not an access node, tasklet or library node alike, becomes "op", so one expectation format
    // serves both.
    const auto name = [](const df::DataFlowNode& node) -> std::string {
        if (const auto* access = dynamic_cast<const df::AccessNode*>(&node)) {
            return dynamic_cast<const df::ConstantNode*>(&node) ? "const " + access->data()
                                                                 : access->data();
        }
        return "op";
    };
    for (const df::Memlet& memlet : block.dataflow().edges()) {
        // Only the operation's end of an edge has its connector printed, for example "a ->
        // op:_in1" for a read and "op:_out -> c" for a write.
        const std::string end = name(memlet.dst()) == "op" ? ":" + memlet.dst_conn() : "";
        const std::string start = name(memlet.src()) == "op" ? ":" + memlet.src_conn() : "";
        result.push_back(name(memlet.src()) + start + " -> " + name(memlet.dst()) + end + " " +
                         subset_text(memlet.subset()) + " " + memlet.base_type().print());
    }
    return result;
}

// Three symbolic extents give three nested maps, and each buffer is addressed through a single
// flat index instead of one index per dimension.
TEST(ElementWiseExpansion, OneSequentialMapPerDimensionIndexedRowMajor) {
    TensorFunction t;
    // Takes the first index name in advance, so the expansion has to skip it and start with _i1.
    t.b.add_container("_i0", types::Scalar(PrimitiveType::Int64));
    // The assignment K = M on the transition is there to be found again after the expansion.
    scf::Block& original = t.b.add_block(t.f.root(), {{symbolic::symbol("K"), sym("M")}});
    t.binary_in<AddNode>(original, "a", "b", "c", {sym("N"), sym("M"), sym("K")});
    ASSERT_TRUE(t.expand());
    t.f.validate();

    // The block gave way to a sequence that kept its transition.
    ASSERT_EQ(t.f.root().size(), 1u);
    auto& nest = dynamic_cast<scf::Sequence&>(t.f.root().at(0).first);
    EXPECT_EQ(t.f.root().at(0).second.assignments().size(), 1u);
    std::vector<std::string> headers;
    scf::Sequence* current = &nest;
    // Follows the first child down through the maps and stops at the element block. The headers
    // are collected from the outermost map inwards.
    while (auto* map = dynamic_cast<scf::Map*>(&current->at(0).first)) {
        headers.push_back(map->indvar()->get_name() + ": " + map->condition()->__str__() + " from " +
                          text(map->init()) + " by " + text(map->update()) + " " +
                          map->schedule_type().value());
        // Each loop index must be declared in the function as a 64-bit integer.
        EXPECT_EQ(t.f.type(map->indvar()->get_name()).print(), "Scalar(Int64)");
        current = &map->root();
    }
    EXPECT_EQ(headers, (std::vector<std::string>{
                           "_i1: _i1 < N from 0 by 1 + _i1 SEQUENTIAL",
                           "_i2: _i2 < M from 0 by 1 + _i2 SEQUENTIAL",
                           "_i3: _i3 < K from 0 by 1 + _i3 SEQUENTIAL",
                       }));
    scf::Block& block = element_block(nest);
    // Row-major index ((_i1 * M) + _i2) * K + _i3. With M = 3 and K = 4, element (1, 2, 3) lies at
    // (1 * 3 + 2) * 4 + 3 = 23. The expression is built and printed with the same functions as the
    // real one, so the comparison doesn't depend on how terms are ordered in the text.
    const symbolic::Expression index = symbolic::add(
        symbolic::mul(symbolic::add(symbolic::mul(sym("_i1"), sym("M")), sym("_i2")), sym("K")),
        sym("_i3"));
    const std::string element = subset_text({index});
    EXPECT_EQ(memlets(block), (std::vector<std::string>{
                                  "a -> op:_in1 " + element + " Pointer(Scalar(Double))",
                                  "b -> op:_in2 " + element + " Pointer(Scalar(Double))",
                                  "op:_out -> c " + element + " Pointer(Scalar(Double))",
                              }));
    EXPECT_EQ((*block.dataflow().tasklets().begin())->code(), df::fp_add);
}

// How an operand is addressed depends on its container: a pointer is indexed even at rank 0, where
// the index is 0, while a scalar or a literal has an empty subset.
TEST(ElementWiseExpansion, ScalarsLiteralsAndRankZero) {
    struct Case {
        std::string name;
        std::function<void(TensorFunction&)> build;
        // The expected memlets of the element block, in graph order: the operands first, then the
        // result.
        std::vector<std::string> memlets;
    };
    // The two types that occur in the expectations, for buffers and for scalars or literals.
    const std::string p = "Pointer(Scalar(Double))", d = "Scalar(Double)";
    const std::vector<Case> cases = {
        {"a scalar and a literal are read whole",
         [](TensorFunction& t) { t.binary<MulNode>("s", "2.0", "c", {sym("N")}); },
         {"s -> op:_in1 [] " + d, "const 2.0 -> op:_in2 [] " + d, "op:_out -> c [_i0] " + p}},
        {"x * x reads through one access node",
         [](TensorFunction& t) { t.binary<MulNode>("a", "a", "c", {sym("N")}); },
         {"a -> op:_in1 [_i0] " + p, "a -> op:_in2 [_i0] " + p, "op:_out -> c [_i0] " + p}},
        {"B wired first still reads as the second operand",
         [](TensorFunction& t) {
             // Wired by hand because the order of the edges is the point. The operand must be
             // chosen by the connector name: for a subtraction, going by edge order would compute
             // b - a.
             scf::Block& block = t.b.add_block(t.f.root());
             auto& node = t.b.add_library_node<SubNode>(block, DebugInfo(), Shape{sym("N")});
             t.b.add_computational_memlet(block, t.b.add_access(block, "b"), node, "B", {},
                                          t.f.type("b"));
             t.b.add_computational_memlet(block, t.b.add_access(block, "a"), node, "A", {},
                                          t.f.type("a"));
             t.b.add_computational_memlet(block, node, "C", t.b.add_access(block, "c"), {},
                                          t.f.type("c"));
         },
         {"a -> op:_in1 [_i0] " + p, "b -> op:_in2 [_i0] " + p, "op:_out -> c [_i0] " + p}},
        {"rank 0 addresses buffers at element 0",
         [](TensorFunction& t) { t.binary<AddNode>("a", "s", "c", {}); },
         {"a -> op:_in1 [0] " + p, "s -> op:_in2 [] " + d, "op:_out -> c [0] " + p}},
        {"a literal input of a unary operation is a constant",
         [](TensorFunction& t) { t.unary<ExpNode>("2.0", "y", {sym("N")}); },
         {"const 2.0 -> op:_in1 [] " + d, "op:_out -> y [_i0] " + p}},
        {"rank-0 unary over a scalar result",
         [](TensorFunction& t) { t.unary<SqrtNode>("a", "s", {}); },
         {"a -> op:_in1 [0] " + p, "op:_out -> s [] " + d}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TensorFunction t;
        c.build(t);
        ASSERT_TRUE(t.expand());
        t.f.validate();
        // Each case builds one node in a block of its own, so the nest is the first child of the
        // root.
        EXPECT_EQ(memlets(element_block(dynamic_cast<scf::Sequence&>(t.f.root().at(0).first))),
                  c.memlets);
    }
}

// What computes one element: a tasklet code, or a C math function with its type.
using Operation = std::variant<df::TaskletCode, std::pair<cmath::CMathFunction, PrimitiveType>>;

// One operation per combination of node and element type. The loops are the same throughout, so
// just the element block is examined.
TEST(ElementWiseExpansion, OperationPerKindAndElementType) {
    struct Case {
        std::string name;
        // Element type of the containers the case works on.
        PrimitiveType kind;
        std::function<void(TensorFunction&)> build;
        Operation operation;
        std::string input; // the connector the first operand reads through
    };
    using F = cmath::CMathFunction;
    using P = PrimitiveType;
    const Shape n{sym("N")};
    // A function argument can carry a type only through a value, so the node class is passed as an
    // empty type_identity tag and read back from the tag's type. The returned callback copies the
    // shape.
    const auto bin = [&](auto tag) {
        using T = typename decltype(tag)::type;
        return [n](TensorFunction& t) { t.binary<T>("a", "b", "c", n); };
    };
    // The unary counterpart, reading a and writing y.
    const auto un = [&](auto tag) {
        using T = typename decltype(tag)::type;
        return [n](TensorFunction& t) { t.unary<T>("a", "y", n); };
    };
    // Bool is handled as an unsigned integer for division, minimum and maximum. Floating-point
    // minimum and maximum go to fmin and fmax, whereas the four basic operations stay tasklets.
    // The integer absolute value is the one operation here that reads through "_in" instead of
    // "_in1", for UInt8 as well as Int32.
    const std::vector<Case> cases = {
        {"add Bool", P::Bool, bin(std::type_identity<AddNode>{}), df::int_add, "_in1"},
        {"sub Int64", P::Int64, bin(std::type_identity<SubNode>{}), df::int_sub, "_in1"},
        {"mul Float", P::Float, bin(std::type_identity<MulNode>{}), df::fp_mul, "_in1"},
        {"div Int32", P::Int32, bin(std::type_identity<DivNode>{}), df::int_sdiv, "_in1"},
        {"div UInt32", P::UInt32, bin(std::type_identity<DivNode>{}), df::int_udiv, "_in1"},
        {"div Bool", P::Bool, bin(std::type_identity<DivNode>{}), df::int_udiv, "_in1"},
        {"div Float", P::Float, bin(std::type_identity<DivNode>{}), df::fp_div, "_in1"},
        {"min Int32", P::Int32, bin(std::type_identity<MinimumNode>{}), df::int_smin, "_in1"},
        {"min Bool", P::Bool, bin(std::type_identity<MinimumNode>{}), df::int_umin, "_in1"},
        {"max Bool", P::Bool, bin(std::type_identity<MaximumNode>{}), df::int_umax, "_in1"},
        {"max Float", P::Float, bin(std::type_identity<MaximumNode>{}),
         std::pair{F::fmax, P::Float}, "_in1"},
        {"min Double", P::Double, bin(std::type_identity<MinimumNode>{}),
         std::pair{F::fmin, P::Double}, "_in1"},
        {"pow Double", P::Double, bin(std::type_identity<PowNode>{}),
         std::pair{F::pow, P::Double}, "_in1"},
        {"abs Int32", P::Int32, un(std::type_identity<AbsNode>{}), df::int_abs, "_in"},
        {"abs UInt8", P::UInt8, un(std::type_identity<AbsNode>{}), df::int_abs, "_in"},
        {"abs Float", P::Float, un(std::type_identity<AbsNode>{}), std::pair{F::fabs, P::Float},
         "_in1"},
        {"exp Double", P::Double, un(std::type_identity<ExpNode>{}),
         std::pair{F::exp, P::Double}, "_in1"},
        {"sqrt Float", P::Float, un(std::type_identity<SqrtNode>{}),
         std::pair{F::sqrt, P::Float}, "_in1"},
        {"tanh Double", P::Double, un(std::type_identity<TanhNode>{}),
         std::pair{F::tanh, P::Double}, "_in1"},
        {"erf Float", P::Float, un(std::type_identity<ErfNode>{}), std::pair{F::erf, P::Float},
         "_in1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TensorFunction t(c.kind);
        c.build(t);
        ASSERT_TRUE(t.expand());
        t.f.validate();
        scf::Block& block = element_block(dynamic_cast<scf::Sequence&>(t.f.root().at(0).first));
        // The first edge of the element block is the read of the first operand, so its target
        // connector is the one the case names.
        const df::Memlet& first = *block.dataflow().edges().begin();
        EXPECT_EQ(first.dst_conn(), c.input);
        // The variant tells the two forms apart: a null pointer here means that a C math function
        // is expected.
        if (const auto* code = std::get_if<df::TaskletCode>(&c.operation)) {
            const auto tasklets = block.dataflow().tasklets();
            // Integer division guards its divisor in steps around the one division.
            if (*code != df::int_sdiv && *code != df::int_udiv) {
                ASSERT_EQ(tasklets.size(), 1u);
            }
            // Exactly one tasklet may carry the expected code. For integer division others stand
            // beside it, which is why their total isn't fixed.
            EXPECT_EQ(std::count_if(tasklets.begin(), tasklets.end(),
                                    [&](const df::Tasklet* t) { return t->code() == *code; }),
                      1);
        } else {
            const auto& [function, type] = std::get<1>(c.operation);
            // The C math function must be the only library node left in the element block, so the
            // tensor node itself is gone.
            ASSERT_EQ(block.dataflow().library_nodes().size(), 1u);
            const auto& node =
                dynamic_cast<const cmath::CMathNode&>(**block.dataflow().library_nodes().begin());
            EXPECT_EQ(node.function(), function);
            // The type is checked as well as the function, since Float and Double share the same
            // function value.
            EXPECT_EQ(node.primitive_type(), type);
        }
    }
}

// Debug information can come from the block or from the tensor node. The three nodes differ in
// which of these is set and which is used.
TEST(ElementWiseExpansion, CMathNodesCarryTheirDebugInformation) {
    const DebugInfo where("k.py", "k", 3, 1, 3, 20);
    // Without this, a location that counts as empty would make the expected values below
    // meaningless.
    ASSERT_TRUE(where.has());
    TensorFunction t;
    scf::Block& exp_block = t.b.add_block(t.f.root(), {}, where);
    t.unary_in<ExpNode>(exp_block, "a", "y", {sym("N")});
    scf::Block& max_block = t.b.add_block(t.f.root(), {}, where);
    auto& max = t.binary_in<MaximumNode>(max_block, "a", "b", "c", {sym("N")});
    // Gives the tensor node a location of its own. The exp and sqrt nodes get none, only their
    // blocks do.
    max.set_debug_info(where);
    scf::Block& sqrt_block = t.b.add_block(t.f.root(), {}, where);
    t.unary_in<SqrtNode>(sqrt_block, "a", "z", {sym("N")});
    ASSERT_TRUE(t.expand());
    std::vector<bool> has;
    // Each of the three blocks gave way to one nest at the same position, so the index runs over
    // exp, maximum and sqrt in the order they were added.
    for (std::size_t i = 0; i < 3; ++i) {
        scf::Block& block = element_block(dynamic_cast<scf::Sequence&>(t.f.root().at(i).first));
        has.push_back((*block.dataflow().library_nodes().begin())->debug_info().has());
    }
    // exp: the loop body's (the block's); maximum: the tensor node's; sqrt: none.
    EXPECT_EQ(has, (std::vector<bool>{true, true, false}));
}

// Covers neighbours that share an input but don't depend on each other's results.
TEST(ElementWiseExpansion, NodesBesideEachOtherInOneBlockAllExpand) {
    // y = a + b beside z = c * d, and e = a - s reading a through the same access node.
    expect_one_block_computes_like_separate_ones([](TensorFunction& t, scf::Block* block) {
        // A null block asks for the reference form, in which each helper call adds its own block.
        if (block == nullptr) {
            t.binary<AddNode>("a", "b", "y", {sym("N")});
            t.binary<MulNode>("c", "d", "z", {sym("N")});
            t.binary<SubNode>("a", "s", "e", {sym("N")});
            return;
        }
        auto& add = t.binary_in<AddNode>(*block, "a", "b", "y", {sym("N")});
        t.binary_in<MulNode>(*block, "c", "d", "z", {sym("N")});
        auto& sub = t.b.add_library_node<SubNode>(*block, DebugInfo(), Shape{sym("N")});
        // Takes the access node of a from the addition's first incoming edge. This relies on the
        // helper wiring the first operand first.
        df::AccessNode& a = dynamic_cast<df::AccessNode&>(
            (*block->dataflow().in_edges(add).begin()).src());
        // The subtraction reads from that same access node. Expanding the addition must therefore
        // not remove a node that another reader still needs.
        t.b.add_computational_memlet(*block, a, sub, "A", {}, t.f.type("a"));
        t.b.add_computational_memlet(*block, t.b.add_access(*block, "s"), sub, "B", {},
                                     t.f.type("s"));
        t.b.add_computational_memlet(*block, sub, "C", t.b.add_access(*block, "e"), {},
                                     t.f.type("e"));
    });
}

// Here the nodes do depend on each other, so the nests must run in the order of the dataflow: the
// product before both of its readers, and the sum before the exponential.
TEST(ElementWiseExpansion, ChainsInOneBlockExpandInOrder) {
    // y = a * b; z = y + c; d = exp(z); e = |y|, each result read from the writer's access
    // node, as block fusion joins them.
    expect_one_block_computes_like_separate_ones([](TensorFunction& t, scf::Block* block) {
        const Shape n{sym("N")};
        if (block == nullptr) {
            t.binary<MulNode>("a", "b", "y", n);
            t.binary<AddNode>("y", "c", "z", n);
            t.unary<ExpNode>("z", "d", n);
            t.unary<AbsNode>("y", "e", n);
            return;
        }
        // One pointer type serves for the whole chain, because the buffers involved have the same
        // element type.
        const auto p = t.f.type("a").clone();
        auto& mul = t.b.add_library_node<MulNode>(*block, DebugInfo(), n);
        auto& add = t.b.add_library_node<AddNode>(*block, DebugInfo(), n);
        auto& exp = t.b.add_library_node<ExpNode>(*block, DebugInfo(), n);
        auto& abs = t.b.add_library_node<AbsNode>(*block, DebugInfo(), n);
        // One access node for each intermediate result. The edge into it and the edges out of it
        // are what order the writer before its readers.
        auto& y = t.b.add_access(*block, "y");
        auto& z = t.b.add_access(*block, "z");
        t.b.add_computational_memlet(*block, t.b.add_access(*block, "a"), mul, "A", {}, *p);
        t.b.add_computational_memlet(*block, t.b.add_access(*block, "b"), mul, "B", {}, *p);
        t.b.add_computational_memlet(*block, mul, "C", y, {}, *p);
        t.b.add_computational_memlet(*block, y, add, "A", {}, *p);
        t.b.add_computational_memlet(*block, t.b.add_access(*block, "c"), add, "B", {}, *p);
        t.b.add_computational_memlet(*block, add, "C", z, {}, *p);
        t.b.add_computational_memlet(*block, z, exp, "X", {}, *p);
        t.b.add_computational_memlet(*block, exp, "Y", t.b.add_access(*block, "d"), {}, *p);
        // A second reader of y, besides the addition. The value must still be there for it after
        // the other nodes have been lowered.
        t.b.add_computational_memlet(*block, y, abs, "X", {}, *p);
        t.b.add_computational_memlet(*block, abs, "Y", t.b.add_access(*block, "e"), {}, *p);
    });
}

// a * b -> y, y + c -> z, exp(z) -> d in one block whose transition assigns K = M.
struct ChainBlock {
    // Must be declared before the block, whose initializer already uses it, since members are
    // initialized in the order of declaration.
    TensorFunction t;
    scf::Block& block = t.b.add_block(t.f.root(), {{symbolic::symbol("K"), sym("M")}});
    // These point to nodes inside the block. Once a node has been expanded its pointer must not be
    // used again, because loops have taken its place.
    df::LibraryNode* mul = nullptr;
    df::LibraryNode* add = nullptr;
    df::LibraryNode* exp = nullptr;

    // Wires the chain through the single access nodes y and z, so the addition has a node that
    // must run before it and one that must run after it.
    ChainBlock() {
        const Shape n{sym("N")};
        const auto p = t.f.type("a").clone();
        mul = &t.b.add_library_node<MulNode>(block, DebugInfo(), n);
        add = &t.b.add_library_node<AddNode>(block, DebugInfo(), n);
        exp = &t.b.add_library_node<ExpNode>(block, DebugInfo(), n);
        auto& y = t.b.add_access(block, "y");
        auto& z = t.b.add_access(block, "z");
        t.b.add_computational_memlet(block, t.b.add_access(block, "a"), *mul, "A", {}, *p);
        t.b.add_computational_memlet(block, t.b.add_access(block, "b"), *mul, "B", {}, *p);
        t.b.add_computational_memlet(block, *mul, "C", y, {}, *p);
        t.b.add_computational_memlet(block, y, *add, "A", {}, *p);
        t.b.add_computational_memlet(block, t.b.add_access(block, "c"), *add, "B", {}, *p);
        t.b.add_computational_memlet(block, *add, "C", z, {}, *p);
        t.b.add_computational_memlet(block, z, *exp, "X", {}, *p);
        t.b.add_computational_memlet(block, *exp, "Y", t.b.add_access(block, "d"), {}, *p);
    }
};

// Expands the addition alone, so what comes before it and what comes after it have to end up in
// different blocks.
TEST(ElementWiseExpansion, MiddleOfAChainSplitsItsBlockInThree) {
    ChainBlock chain;
    TensorFunction& t = chain.t;
    df::LibraryNode& add = *chain.add;
    // The manager is created after the chain is complete, so its analyses start from the finished
    // graph.
    analysis::AnalysisManager manager(t.f);
    ASSERT_TRUE(add.expand(t.b, manager));
    t.f.validate();
    // mul with its operands; the loops that replaced add; exp reading z, with the assignment.
    ASSERT_EQ(t.f.root().size(), 3u);
    const auto& before = dynamic_cast<scf::Block&>(t.f.root().at(0).first);
    const auto& after = dynamic_cast<scf::Block&>(t.f.root().at(2).first);
    EXPECT_NE(dynamic_cast<scf::Sequence*>(&t.f.root().at(1).first), nullptr);
    // The multiplication and its access nodes a, b and y make four.
    EXPECT_EQ(node_count(before), 4u);
    EXPECT_EQ((*before.dataflow().library_nodes().begin())->code().value(), "ml::Mul");
    // The access node z, the exponential and its result d make three. The addition's other operand
    // c belongs to the loops now.
    EXPECT_EQ(node_count(after), 3u);
    EXPECT_EQ((*after.dataflow().library_nodes().begin())->code().value(), "ml::Exp");
    // The assignment K = M followed the whole block, so it may sit on the last of the three pieces
    // only. On an earlier one, K would change before the remaining work had run.
    EXPECT_EQ(t.f.root().at(0).second.assignments().size(), 0u);
    EXPECT_EQ(t.f.root().at(1).second.assignments().size(), 0u);
    EXPECT_EQ(t.f.root().at(2).second.assignments().size(), 1u);
}

// Expands either the multiplication or the exponential, so one side of the split is empty and two
// children are enough.
TEST(ElementWiseExpansion, AnEndOfAChainLeavesTheRestOfItsBlockInPlace) {
    // Lowering the first node of a long block must not copy the rest of it each time: what
    // stays keeps its block and its nodes, and the assignments stay with the last block.
    for (const bool first : {true, false}) {
        SCOPED_TRACE(first ? "first" : "last");
        ChainBlock chain;
        // Noted before the expansion, to prove later that the remaining block is the same object
        // and not a copy with a new id.
        const std::uint64_t block_id = chain.block.element_id();
        std::vector<std::uint64_t> staying;
        // Ids of the two nodes that are not expanded, in chain order. They are read now because
        // the expansion changes the graph.
        for (const df::LibraryNode* node :
             first ? std::vector{chain.add, chain.exp} : std::vector{chain.mul, chain.add}) {
            staying.push_back(node->element_id());
        }
        analysis::AnalysisManager manager(chain.t.f);
        ASSERT_TRUE((first ? chain.mul : chain.exp)->expand(chain.t.b, manager));
        chain.t.f.validate();
        ASSERT_EQ(chain.t.f.root().size(), 2u);
        // Loops for the first node come before what is left of the block, so the block moves to
        // position 1. Loops for the last node come after it, and it stays at position 0.
        const auto& kept = dynamic_cast<scf::Block&>(chain.t.f.root().at(first ? 1 : 0).first);
        EXPECT_EQ(kept.element_id(), block_id);
        std::vector<std::uint64_t> left;
        for (const df::LibraryNode* node : kept.dataflow().library_nodes()) {
            left.push_back(node->element_id());
        }
        // Equal lists mean that the nodes kept their identity and their order, and that the
        // expanded node is gone.
        EXPECT_EQ(left, staying);
        // The assignment is on the second child in both runs. When the last node is expanded, that
        // child is the new nest, so the assignment has to move there from the block that stays.
        EXPECT_EQ(chain.t.f.root().at(0).second.assignments().size(), 0u);
        EXPECT_EQ(chain.t.f.root().at(1).second.assignments().size(), 1u);
    }
}

// Two situations in which expansion must report that it did nothing, in one function, so that
// neither may leave a trace.
TEST(ElementWiseExpansion, DeclinesWithoutChangingAnything) {
    // A missing operand, and a result that a second node writes as well.
    TensorFunction t;
    scf::Block& block = t.b.add_block(t.f.root());
    // Has its first operand and its result connected, but no edge into "B".
    auto& lonely = t.b.add_library_node<AddNode>(block, DebugInfo(), Shape{sym("N")});
    t.b.add_computational_memlet(block, t.b.add_access(block, "a"), lonely, "A", {},
                                 t.f.type("a"));
    t.b.add_computational_memlet(block, lonely, "C", t.b.add_access(block, "c"), {},
                                 t.f.type("c"));
    auto& first = t.binary<AddNode>("a", "b", "y", {sym("N")});
    // The node's parent is the dataflow graph, and the graph's parent is the block. A second node
    // is added to that block next.
    scf::Block& shared = dynamic_cast<scf::Block&>(*first.get_parent().get_parent());
    auto& second = t.b.add_library_node<SubNode>(shared, DebugInfo(), Shape{sym("N")});
    // The access node the addition writes to, found through its one outgoing edge.
    df::AccessNode& y =
        dynamic_cast<df::AccessNode&>((*shared.dataflow().out_edges(first).begin()).dst());
    t.b.add_computational_memlet(shared, t.b.add_access(shared, "c"), second, "A", {},
                                 t.f.type("c"));
    t.b.add_computational_memlet(shared, t.b.add_access(shared, "d"), second, "B", {},
                                 t.f.type("d"));
    // With this edge y has two writers, and neither of the two nodes may be expanded on its own.
    t.b.add_computational_memlet(shared, second, "C", y, {}, t.f.type("y"));

    serializer::JSONSerializer writer;
    // The serialized function serves as a snapshot. Comparing it afterwards also catches changes
    // that a count of nodes would miss, such as a leftover container.
    const auto before = writer.serialize(t.f, nullptr, nullptr);
    EXPECT_FALSE(t.expand());
    EXPECT_EQ(writer.serialize(t.f, nullptr, nullptr), before);
}

// Goes through code generation and runs the result, so the values are checked and not just the
// structure.
TEST(ElementWiseExpansion, ErfComputesTheErrorFunction) {
    // Has to come before the functions are compiled, because generating code looks up a dispatcher
    // for each kind of node.
    codegen::register_default_dispatchers();
    for (PrimitiveType kind : {PrimitiveType::Float, PrimitiveType::Double}) {
        TensorFunction t(kind);
        // The call below passes N = 2 and M = 3, so the nest covers 2 * 3 = 6 elements, as many as
        // the input vectors hold.
        t.unary<ErfNode>("a", "y", {sym("N"), sym("M")});
        ASSERT_TRUE(t.expand());
        test_support::CompiledFunction compiled(t.f);
        if (kind == PrimitiveType::Float) {
            // The result starts out as 9, which no error function value can equal since they lie
            // between -1 and 1, so an element that was never written is noticed. The inputs
            // include zero and both signs.
            std::vector<float> a = {-2.0f, -0.5f, 0.0f, 0.25f, 1.0f, 3.0f}, y(6, 9.0f);
            // Arguments in declaration order: a, b, c, d, e, y, z, s, N, M, K.
            compiled.get<void(float*, float*, float*, float*, float*, float*, float*, float,
                              std::int64_t, std::int64_t, std::int64_t)>()(
                a.data(), nullptr, nullptr, nullptr, nullptr, y.data(), nullptr, 0.0f, 2, 3, 0);
            // The float overload of std::erf gives the reference, and the comparison allows a few
            // units in the last place.
            for (std::size_t i = 0; i < a.size(); ++i) EXPECT_FLOAT_EQ(y[i], std::erf(a[i]));
        } else {
            std::vector<double> a = {-2.0, -0.5, 0.0, 0.25, 1.0, 3.0}, y(6, 9.0);
            // The same call with double buffers and a double scalar. The signature must match the
            // generated function exactly, since nothing converts arguments here. The unused arrays
            // may be null because the function reads a and writes y only.
            compiled.get<void(double*, double*, double*, double*, double*, double*, double*,
                              double, std::int64_t, std::int64_t, std::int64_t)>()(
                a.data(), nullptr, nullptr, nullptr, nullptr, y.data(), nullptr, 0.0, 2, 3, 0);
            for (std::size_t i = 0; i < a.size(); ++i) EXPECT_DOUBLE_EQ(y[i], std::erf(a[i]));
        }
    }
}

} // namespace
} // namespace velk::math::tensor::test
