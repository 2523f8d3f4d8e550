/*
 * Drives tensor nodes through validation, symbol substitution and cloning, and compares the
 * outcome with fixed texts and values. The validation table wires memlets by hand onto a new node
 * in a new function, then matches the text thrown by validate, so a case can break one rule, or
 * two at once to show which is reported first. The two later tests build nodes through the
 * fixture's own helpers instead. One of them changes a node in place before copying its block, so
 * the copy has to show the changed shape.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "library_nodes/math/tensor/abs_node.h"
#include "library_nodes/math/tensor/add_node.h"
#include "library_nodes/math/tensor/exp_node.h"
#include "support/expect_error.h"
#include "tests/library_nodes/math/tensor/tensor_fixture.h"
#include "types/array.h"

namespace velk::math::tensor::test {
namespace {

using test_support::error_of;

// Hand-wired memlets with the types under test, so each rule can be broken alone.
struct ValidationCase {
    // Shown through SCOPED_TRACE when the case fails, since the cases share one EXPECT line.
    std::string name;
    // Adds the node's memlets to the block (the node is an AddNode, or an ExpNode when
    // `unary`).
    std::function<void(TensorFunction&, scf::Block&, df::LibraryNode&)> wire;
    std::string message; // "" when the node validates
    bool unary = false;
};

types::Scalar scalar(PrimitiveType kind) { return types::Scalar(kind); }

// A memlet from a fresh access node of `data` into `connector`, with its own base type.
void in(TensorFunction& t, scf::Block& block, df::LibraryNode& node, const std::string& data,
        const std::string& connector, const types::IType& type, symbolic::Subset subset = {}) {
    // A new access node is made on each call, even for data the block already reads; the last
    // table case depends on that. The default empty subset means the whole buffer when the type is
    // a pointer.
    t.b.add_memlet(block, t.b.add_access(block, data), "void", node, connector, subset, type);
}
void out(TensorFunction& t, scf::Block& block, df::LibraryNode& node, const std::string& data,
         const std::string& connector, const types::IType& type, symbolic::Subset subset = {}) {
    // Here the node is the source, so its connector comes first and the "void" end belongs to the
    // access node.
    t.b.add_memlet(block, node, connector, t.b.add_access(block, data), "void", subset, type);
}

TEST(TensorNode, ValidationRulesInTheirOrder) {
    const auto f32 = scalar(PrimitiveType::Float);
    const auto f64 = scalar(PrimitiveType::Double);
    const auto pf32 = pointer_to(PrimitiveType::Float);
    const auto pi32 = pointer_to(PrimitiveType::Int32);
    // The cast selects the constructor that takes a pointee. Passing pf32 directly would copy it
    // and give a flat pointer to Float, which validates.
    const types::Pointer nested(static_cast<const types::IType&>(pf32));
    // An array is neither scalar nor pointer, so it breaks the shape rule on either side of the
    // node. The expected messages use its own print() text rather than a spelled-out one.
    const types::Array array(static_cast<const types::IType&>(f32), symbolic::integer(4));
    const std::vector<ValidationCase> cases = {
        {"no memlets", [](auto&, auto&, auto&) {},
         "TensorNode: No edges found to determine primitive type"},
        {"whole buffers and a scalar",
         [&](TensorFunction& t, scf::Block& k, df::LibraryNode& n) {
             // A pointer and a scalar may be mixed: what is compared is the primitive type behind
             // them, Float in all three memlets.
             in(t, k, n, "a", "A", pf32);
             in(t, k, n, "s", "B", f32);
             out(t, k, n, "c", "C", pf32);
         },
         ""},
        {"a scalar's subset is not examined",
         [&](TensorFunction& t, scf::Block& k, df::LibraryNode& n) {
             // On a pointer the same subset would count as a dereference and be refused, as the
             // "dereferenced output" case shows.
             in(t, k, n, "s", "A", f32, {symbolic::zero()});
         },
         ""},
        {"output type differs",
         [&](TensorFunction& t, scf::Block& k, df::LibraryNode& n) {
             // The only output is compared with the type found on the input, which is why Float
             // comes first in a message that speaks of outputs.
             in(t, k, n, "a", "A", f32);
             out(t, k, n, "c", "C", f64);
         },
         "TensorNode: All output memlets must have the same primitive type. Found Float and "
         "Double"},
        {"input types differ",
         [&](TensorFunction& t, scf::Block& k, df::LibraryNode& n) {
             // Both are flat whole-buffer pointers, so the shape checks pass and the comparison of
             // Float with Int32 is what fails.
             in(t, k, n, "a", "A", pf32);
             in(t, k, n, "b", "B", pi32);
         },
         "TensorNode: All input memlets must have the same primitive type. Found Float and "
         "Int32"},
        {"nested pointer",
         [&](TensorFunction& t, scf::Block& k, df::LibraryNode& n) {
             in(t, k, n, "a", "A", nested);
         },
         "TensorNode: Input memlet pointer must be flat (pointer to scalar). Found type: "
         "Pointer(Scalar(Float))"},
        {"array",
         [&](TensorFunction& t, scf::Block& k, df::LibraryNode& n) {
             in(t, k, n, "a", "A", array);
         },
         "TensorNode: Input memlet must be of scalar or pointer type. Found type: " +
             array.print()},
        {"dereferenced pointer",
         [&](TensorFunction& t, scf::Block& k, df::LibraryNode& n) {
             // Any entry in the subset counts as a dereference, here a symbolic index; the output
             // case below does the same with a constant zero.
             in(t, k, n, "a", "A", pf32, {sym("N")});
         },
         "TensorNode: Input memlet pointer must not be dereferenced."},
        {"dereferenced output",
         [&](TensorFunction& t, scf::Block& k, df::LibraryNode& n) {
             out(t, k, n, "c", "C", pf32, {symbolic::zero()});
         },
         "TensorNode: Output memlet pointer must not be dereferenced."},
        // Memlet shapes are checked, inputs first, before any type is compared.
        {"a bad output before a type mismatch",
         [&](TensorFunction& t, scf::Block& k, df::LibraryNode& n) {
             // The output is wired first and the inputs disagree as well (Float and Double), yet
             // the array is reported: all shapes are examined before types are compared.
             out(t, k, n, "c", "C", array);
             in(t, k, n, "a", "A", f32);
             in(t, k, n, "b", "B", f64);
         },
         "TensorNode: Output memlet must be of scalar or pointer type. Found type: " +
             array.print()},
        {"a bad input before a bad output",
         [&](TensorFunction& t, scf::Block& k, df::LibraryNode& n) {
             // Wiring the bad output first shows that the order of the report comes from the
             // validation, not from the order in which the memlets were added.
             out(t, k, n, "c", "C", array);
             in(t, k, n, "a", "A", nested);
         },
         "TensorNode: Input memlet pointer must be flat (pointer to scalar). Found type: "
         "Pointer(Scalar(Float))"},
        {"exp of Bool",
         [&](TensorFunction& t, scf::Block& k, df::LibraryNode& n) {
             // Bool counts as an integer type here, so a node without integer support refuses it.
             in(t, k, n, "a", "X", pointer_to(PrimitiveType::Bool));
         },
         "TensorNode: This operation does not support integer types. Found type: Bool", true},
        {"exp of Int32 before the integer rule: shapes and types first",
         [&](TensorFunction& t, scf::Block& k, df::LibraryNode& n) {
             // Int32 alone would break the integer rule of exp, but the Float output also differs
             // from it, and that mismatch is reported first.
             in(t, k, n, "a", "X", pi32);
             out(t, k, n, "y", "Y", pf32);
         },
         "TensorNode: All output memlets must have the same primitive type. Found Int32 and "
         "Float",
         true},
        {"two access nodes of one container",
         [&](TensorFunction& t, scf::Block& k, df::LibraryNode& n) {
             // Shapes and types agree, so what remains is the graph rule that a node may not read
             // one container through two access nodes.
             in(t, k, n, "a", "A", pf32);
             in(t, k, n, "a", "B", pf32);
         },
         "Two access nodes with the same data as iedge: a"},
    };
    for (const ValidationCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new function per case keeps memlets and access nodes of one case out of the next.
        TensorFunction t(PrimitiveType::Float);
        scf::Block& block = t.b.add_block(t.f.root());
        // The connectors used in the table follow this choice: X and Y for ExpNode, A, B and C for
        // AddNode.
        df::LibraryNode& node =
            c.unary ? t.b.add_library_node<ExpNode>(block, DebugInfo(), Shape{sym("N")})
                    : t.b.add_library_node<AddNode>(block, DebugInfo(), Shape{sym("N")});
        c.wire(t, block, node);
        // An empty message stands for validate returning without an exception.
        EXPECT_EQ(error_of([&] { node.validate(t.f); }), c.message);
    }
}

TEST(TensorNode, IntegerSupportAndMinMaxTasklets) {
    TensorFunction t(PrimitiveType::Bool);
    // Abs accepts Bool, where exp refuses it in the table above.
    EXPECT_EQ(error_of([&] { t.unary<AbsNode>("a", "y", {sym("N")}).validate(t.f); }), "");
    // The flag picks max when true and min when false, and the signedness of the type picks the s
    // or u form. Bool is treated as unsigned, so it gives int_umin.
    EXPECT_EQ(TensorNode::get_integer_minmax_tasklet(PrimitiveType::Int64, true), df::int_smax);
    EXPECT_EQ(TensorNode::get_integer_minmax_tasklet(PrimitiveType::Int8, false), df::int_smin);
    EXPECT_EQ(TensorNode::get_integer_minmax_tasklet(PrimitiveType::UInt8, true), df::int_umax);
    EXPECT_EQ(TensorNode::get_integer_minmax_tasklet(PrimitiveType::Bool, false), df::int_umin);
}

TEST(TensorNode, ShapeSymbolsAreSubstitutedAndSurviveCloning) {
    TensorFunction t;
    AddNode& node = t.binary<AddNode>("a", "b", "c", {sym("N"), symbolic::add(sym("M"), sym("K"))});
    // N, M and K: symbols are gathered from inside the sum in the second dimension too.
    EXPECT_EQ(node.symbols().size(), 3u);
    // The node is changed in place. M + K becomes 2 + K, so M disappears and two symbols are left.
    node.replace(sym("M"), symbolic::integer(2));
    EXPECT_TRUE(symbolic::eq(node.shape()[1], symbolic::add(symbolic::integer(2), sym("K"))));
    EXPECT_EQ(node.symbols().size(), 2u);

    // Passing the node's dataflow makes the new block start with a copy of its contents, which
    // clones the node on the way.
    scf::Block& copy = t.b.add_block(t.f.root(), node.get_parent(), {}, DebugInfo());
    const auto& clone = dynamic_cast<const AddNode&>(**copy.dataflow().library_nodes().begin());
    EXPECT_EQ(clone.code().value(), "ml::Add");
    EXPECT_EQ(clone.inputs(), (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(clone.outputs(), std::vector<std::string>{"C"});
    EXPECT_EQ(clone.shape().size(), 2u);
    // The clone must carry 2 + K, the shape after the replacement, not the one the node was built
    // with.
    EXPECT_TRUE(symbolic::eq(clone.shape()[1], node.shape()[1]));
    EXPECT_FALSE(clone.side_effect());
    EXPECT_EQ(clone.implementation_type().value(), "");
}

} // namespace
} // namespace velk::math::tensor::test
