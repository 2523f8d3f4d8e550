/*
 * Validates small graphs whose output may share memory with an input and compares the error text
 * with the exact message expected, or with "" where the graph is accepted. The tables hold what
 * varies from case to case; the loops build a fresh function for each case and set any view of the
 * buffer in a block that runs before the node's. The message carries the node's id, so the
 * expected text is put together after the node exists. The last test rewires a finished GEMM graph
 * instead.
 */
#include "library_nodes/math/in_place.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "library_nodes/math/tensor/add_node.h"
#include "library_nodes/math/tensor/broadcast_node.h"
#include "library_nodes/math/tensor/cast_node.h"
#include "library_nodes/math/tensor/conv_node.h"
#include "library_nodes/math/tensor/exp_node.h"
#include "library_nodes/math/tensor/leaky_relu_node.h"
#include "library_nodes/math/tensor/max_node.h"
#include "library_nodes/math/tensor/mean_node.h"
#include "library_nodes/math/tensor/softmax_node.h"
#include "library_nodes/math/tensor/std_node.h"
#include "library_nodes/math/tensor/sum_node.h"
#include "library_nodes/math/tensor/transpose_node.h"
#include "support/expect_error.h"
#include "tests/library_nodes/math/blas/blas_fixture.h"
#include "tests/library_nodes/math/tensor/tensor_fixture.h"

namespace velk::math::tensor::test {
namespace {

using test_support::error_of;

// A node of each kind with the output a (or the view v = &a[0]) that it also reads.
struct Case {
    const char* name;
    std::function<df::LibraryNode&(TensorFunction&, scf::Block&)> build;
    // The output named in the message, or "" where the node works in place.
    std::string output;
};

// Wires X to a and Y to y for a node that is already in the block. Input and output get separate
// access nodes even when both name a, so the overlap shows in the containers and not in a shared
// graph node. Other inputs are wired by the caller.
df::LibraryNode& reduce_in_place(TensorFunction& t, scf::Block& block, df::LibraryNode& node,
                                 const std::string& y = "a") {
    t.b.add_computational_memlet(block, t.b.add_access(block, "a"), node, "X", {}, t.f.type("a"));
    t.b.add_computational_memlet(block, node, "Y", t.b.add_access(block, y), {}, t.f.type(y));
    return node;
}

TEST(InPlace, NodesThatReadAfterWritingRefuseAnOutputTheyRead) {
    const Shape nm{sym("N"), sym("M")};
    const std::vector<Case> cases = {
        {"sum", [&](TensorFunction& t, scf::Block& k) -> df::LibraryNode& {
             return t.reduce_in<SumNode>(k, "a", "a", nm, {1}, false);
         }, "a"},
        {"sum over no axis", [&](TensorFunction& t, scf::Block& k) -> df::LibraryNode& {
             return t.reduce_in<SumNode>(k, "a", "a", nm, {}, false);
         }, "a"},
        {"max", [&](TensorFunction& t, scf::Block& k) -> df::LibraryNode& {
             return t.reduce_in<MaxNode>(k, "a", "a", nm, {0}, true);
         }, "a"},
        {"mean", [&](TensorFunction& t, scf::Block& k) -> df::LibraryNode& {
             return t.reduce_in<MeanNode>(k, "a", "a", nm, {1}, false);
         }, "a"},
        {"std", [&](TensorFunction& t, scf::Block& k) -> df::LibraryNode& {
             return t.reduce_in<StdNode>(k, "a", "a", nm, {1}, false);
         }, "a"},
        {"transpose", [&](TensorFunction& t, scf::Block& k) -> df::LibraryNode& {
             // N by N gives input and output the same shape, and the transpose is still refused.
             // Elements (0, 1) and (1, 0) show why: once a[1] is overwritten with a[N], the old
             // a[1] that belongs in a[N] is gone.
             return reduce_in_place(
                 t, k, t.b.add_library_node<TransposeNode>(k, DebugInfo(), Shape{sym("N"),
                                                           sym("N")}, std::vector<std::int64_t>{}));
         }, "a"},
        {"broadcast", [&](TensorFunction& t, scf::Block& k) -> df::LibraryNode& {
             // This one reads N elements and writes N*M into the same buffer. With M = 2, row 0
             // stores a[0] into a[1] before row 1 has read a[1].
             return reduce_in_place(t, k, t.b.add_library_node<BroadcastNode>(
                                              k, DebugInfo(), Shape{sym("N"), symbolic::one()},
                                              nm));
         }, "a"},
        {"conv", [&](TensorFunction& t, scf::Block& k) -> df::LibraryNode& {
             auto& conv = t.b.add_library_node<ConvNode>(
                 k, DebugInfo(), Shape{symbolic::one(), symbolic::one(), sym("N")},
                 Shape{symbolic::one()}, Shape{}, Shape{}, Shape{}, symbolic::one(),
                 symbolic::one());
             t.b.add_computational_memlet(k, t.b.add_access(k, "b"), conv, "W", {},
                                          t.f.type("b"));
             return reduce_in_place(t, k, conv);
         }, "a"},
        {"sum into a view of its input", [&](TensorFunction& t, scf::Block& k) -> df::LibraryNode& {
             t.b.add_container("v", pointer_to(PrimitiveType::Double));
             // The node's block k already exists when the builder runs, so the block that sets v =
             // &a[0] is inserted before it. Appended after k, it would set the view too late.
             scf::Block& view = t.b.add_block_before(t.f.root(), k, DebugInfo());
             t.b.add_reference_memlet(view, t.b.add_access(view, "a"), t.b.add_access(view, "v"),
                                      {symbolic::zero()}, t.f.type("v"));
             return reduce_in_place(
                 t, k, t.b.add_library_node<SumNode>(k, DebugInfo(), nm,
                                                     std::vector<std::int64_t>{1}, false), "v");
         }, "v"},
        {"sum into a pointer loaded from memory, which may hold a",
         [&](TensorFunction& t, scf::Block& k) -> df::LibraryNode& {
             const types::Pointer doubles = pointer_to(PrimitiveType::Double);
             // The cast to the base type picks the constructor that takes a pointee. Given a
             // types::Pointer as it is, the copy constructor would be chosen and q would be a
             // plain pointer to Double.
             t.b.add_container("q", types::Pointer(static_cast<const types::IType&>(doubles)),
                               true);
             t.b.add_container("v", doubles);
             scf::Block& load = t.b.add_block_before(t.f.root(), k, DebugInfo());
             // v gets its address from q when the code runs, so nothing in the graph ties it to a
             // or keeps it apart from a. An output of unknown origin is expected to be refused
             // just like a known view.
             t.b.add_dereference_memlet(load, t.b.add_access(load, "q"), t.b.add_access(load, "v"),
                                        true, t.f.type("q"));
             return reduce_in_place(
                 t, k, t.b.add_library_node<SumNode>(k, DebugInfo(), nm,
                                                     std::vector<std::int64_t>{1}, false), "v");
         }, "v"},
        {"leaky ReLU whose alpha is its output: alpha is read for every element",
         [&](TensorFunction& t, scf::Block& k) -> df::LibraryNode& {
             // The elements go from b to a and do not overlap. The clash is alpha: storing the
             // result for element 0 into a[0] replaces the factor that elements 1, 2 and so on
             // still have to read.
             auto& relu = t.unary_in<LeakyReLUNode>(k, "b", "a", nm);
             t.b.add_computational_memlet(k, t.b.add_access(k, "a"), relu, "alpha", {},
                                          t.f.type("a"));
             return relu;
         }, "a"},
        {"add", [&](TensorFunction& t, scf::Block& k) -> df::LibraryNode& {
             // Element i of the result needs a[i] and no other element, so overwriting it loses
             // nothing. The exponential below passes for the same reason.
             return t.binary_in<AddNode>(k, "a", "a", "a", nm);
         }, ""},
        {"exp", [&](TensorFunction& t, scf::Block& k) -> df::LibraryNode& {
             return t.unary_in<ExpNode>(k, "a", "a", nm);
         }, ""},
        {"softmax", [&](TensorFunction& t, scf::Block& k) -> df::LibraryNode& {
             return t.reduce_in<SoftmaxNode>(k, "a", "a", nm, {1}, false);
         }, ""},
        {"sum into another buffer", [&](TensorFunction& t, scf::Block& k) -> df::LibraryNode& {
             return t.reduce_in<SumNode>(k, "a", "b", nm, {1}, false);
         }, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TensorFunction t;
        scf::Block& block = t.b.add_block(t.f.root());
        df::LibraryNode& node = c.build(t, block);
        const std::string expected =
            c.output.empty() ? ""
                             : "Library node " + std::to_string(node.element_id()) + " (" +
                                   node.code().value() + ") cannot work in place: its output " +
                                   c.output + " aliases its input a";
        // The node's own check and the check of the whole function must report the same text, so
        // the function has to pass the node's error on unchanged.
        EXPECT_EQ(error_of([&] { node.validate(t.f); }), expected);
        EXPECT_EQ(error_of([&] { t.f.validate(); }), expected);
    }
}

// Views o and i of a (Double elements, unless a case gives o another type) set before the
// node's block; "" for the buffer a itself.
struct ViewCase {
    const char* name;
    // Where o starts, counted in elements of a, not of o. N - 1 puts it on the last of the N
    // elements that an input starting at 0 reads.
    std::string output_index;
    std::string input_index;
    bool refused;
    PrimitiveType output_kind = PrimitiveType::Double;
    PrimitiveType buffer_kind = PrimitiveType::Double;
};

TEST(InPlace, ElementWiseNodesShareOnlyTheirOwnElements) {
    // The node works on N elements from each start. Output 1 and input 0 clash because storing
    // o[0] changes i[1], which is read next; equal starts are fine because o[k] and i[k] are the
    // same element. Int64 over Double keeps that match, both being 8 bytes wide. Double over Float
    // does not: o[0] covers the bytes of i[0] and i[1].
    const std::vector<ViewCase> cases = {
        {"output one element past its input", "1", "0", true},
        {"output one element before its input", "0", "1", true},
        {"both at one element", "2", "2", false},
        {"the buffer and a view of its start", "", "0", false},
        {"the two halves of a buffer", "N", "0", false},
        {"halves that share one element", "N - 1", "0", true},
        {"the second half written from the first", "0", "N", false},
        {"the same bytes as other numbers", "0", "0", false, PrimitiveType::Int64},
        {"Float elements into a Double view of their own start", "0", "0", true,
         PrimitiveType::Double, PrimitiveType::Float},
        {"a Float buffer into a Double view of itself", "", "", true, PrimitiveType::Double,
         PrimitiveType::Float},
        {"Double elements into the Float view after them", "N", "0", false,
         PrimitiveType::Float},
        {"Double elements into a Float view over their last", "N - 1", "0", true,
         PrimitiveType::Float},
        {"Float elements into the Double view after them", "N", "0", false,
         PrimitiveType::Double, PrimitiveType::Float},
    };
    for (const ViewCase& c : cases) {
        for (const char* kind : {"add", "exp", "cast"}) {
            SCOPED_TRACE(std::string(c.name) + ", " + kind);
            // add and exp would get operands of mixed types, so cases with two element types go to
            // the cast alone.
            if (c.output_kind != c.buffer_kind && std::string(kind) != "cast") continue;
            TensorFunction t(c.buffer_kind);
            // Returns the name of the container to wire. With an empty index and the buffer's own
            // type that is a itself and no view is made; with an empty index and another type it
            // is a view at element 0, as for the Float buffer cast into Double.
            const auto view = [&](const std::string& name, const std::string& index,
                                  PrimitiveType element) -> std::string {
                if (index.empty() && element == c.buffer_kind) return "a";
                t.b.add_container(name, pointer_to(element));
                scf::Block& block = t.b.add_block(t.f.root());
                t.b.add_reference_memlet(block, t.b.add_access(block, "a"),
                                         t.b.add_access(block, name),
                                         {symbolic::parse(index.empty() ? "0" : index)},
                                         t.f.type("a"));
                return name;
            };
            const std::string o = view("o", c.output_index, c.output_kind);
            const std::string i = view("i", c.input_index, c.buffer_kind);
            const Shape n{sym("N")};
            df::LibraryNode* node = nullptr;
            if (std::string(kind) == "add") {
                node = &t.binary<AddNode>(i, "1.0", o, n);
            } else if (std::string(kind) == "exp") {
                node = &t.unary<ExpNode>(i, o, n);
            } else {
                scf::Block& block = t.b.add_block(t.f.root());
                node = &t.b.add_library_node<CastNode>(block, DebugInfo(), n, c.output_kind);
                t.b.add_computational_memlet(block, t.b.add_access(block, i), *node, "X", {},
                                             t.f.type(i));
                t.b.add_computational_memlet(block, *node, "Y", t.b.add_access(block, o), {},
                                             t.f.type(o));
            }
            const std::string expected =
                c.refused ? "Library node " + std::to_string(node->element_id()) + " (" +
                                node->code().value() + ") cannot work in place: its output " + o +
                                " aliases its input " + i
                          : "";
            EXPECT_EQ(error_of([&] { t.f.validate(); }), expected);
        }
    }
}

// The view v = &a[index] (Double elements) written by a node that reads a; "end" in index
// stands for the number of elements the node reads.
struct ApartCase {
    const char* name;
    std::string index;
    bool refused;
};

TEST(InPlace, NodesThatReadAfterWritingAcceptAnOutputApartFromTheirInput) {
    const Shape nm{sym("N"), sym("M")};
    // These nodes are judged by whether the output starts past everything they read. With 12
    // elements read, end gives v = &a[12], the first one past the input, and end - 1 gives &a[11],
    // which is still input. K has no known bound, so it may be smaller than end and is refused.
    const std::vector<ApartCase> cases = {
        {"just after the input", "end", false},
        {"after the input and a gap", "end + 3", false},
        {"as far again as the input reaches", "2*end", false},
        {"over the input's last element", "end - 1", true},
        {"at an offset that may fall inside the input", "K", true},
        {"the input itself", "0", true},
    };
    using Build = std::function<df::LibraryNode&(TensorFunction&, scf::Block&)>;
    struct Kind {
        const char* name;
        // The number of input elements, which is what the view has to clear: M*N for an N by M
        // input, but N for the broadcast, whose input is N by 1 even though it writes N*M
        // elements.
        const char* end;
        Build build;
    };
    const std::vector<Kind> kinds = {
        {"sum", "M*N", [&](TensorFunction& t, scf::Block& k) -> df::LibraryNode& {
             return t.reduce_in<SumNode>(k, "a", "v", nm, {1}, false);
         }},
        // A square: where the view starts is a product of one size.
        {"sum of a square", "N*N", [&](TensorFunction& t, scf::Block& k) -> df::LibraryNode& {
             return t.reduce_in<SumNode>(k, "a", "v", Shape{sym("N"), sym("N")}, {1}, false);
         }},
        {"std kept", "M*N", [&](TensorFunction& t, scf::Block& k) -> df::LibraryNode& {
             return t.reduce_in<StdNode>(k, "a", "v", nm, {0}, true);
         }},
        {"transpose", "M*N", [&](TensorFunction& t, scf::Block& k) -> df::LibraryNode& {
             return reduce_in_place(t, k, t.b.add_library_node<TransposeNode>(
                                              k, DebugInfo(), nm, std::vector<std::int64_t>{}),
                                    "v");
         }},
        {"broadcast", "N", [&](TensorFunction& t, scf::Block& k) -> df::LibraryNode& {
             return reduce_in_place(t, k, t.b.add_library_node<BroadcastNode>(
                                              k, DebugInfo(), Shape{sym("N"), symbolic::one()},
                                              Shape{sym("N"), sym("M")}),
                                    "v");
         }},
    };
    for (const ApartCase& c : cases) {
        for (const Kind& kind : kinds) {
            SCOPED_TRACE(std::string(c.name) + ", " + kind.name);
            TensorFunction t;
            t.b.add_container("v", pointer_to(PrimitiveType::Double));
            scf::Block& view = t.b.add_block(t.f.root());
            // For the sum, end - 1 becomes M*N - 1. The view's block is added before the node's,
            // so v is set when the node runs.
            t.b.add_reference_memlet(view, t.b.add_access(view, "a"), t.b.add_access(view, "v"),
                                     {symbolic::subs(symbolic::parse(c.index), sym("end"),
                                                     symbolic::parse(kind.end))},
                                     t.f.type("a"));
            scf::Block& block = t.b.add_block(t.f.root());
            df::LibraryNode& node = kind.build(t, block);
            const std::string expected =
                c.refused ? "Library node " + std::to_string(node.element_id()) + " (" +
                                node.code().value() + ") cannot work in place: its output v "
                                "aliases its input a"
                          : "";
            EXPECT_EQ(error_of([&] { t.f.validate(); }), expected);
        }
    }
}

// Turns a working GEMM graph into one where A or B is C itself. An entry of C written early would
// be read again as an operand for later entries, so the product is refused.
TEST(InPlace, MatrixProductRefusesACThatIsAOrB) {
    using blas::test::BlasFunction;
    for (const char* operand : {"__A", "__B"}) {
        SCOPED_TRACE(operand);
        BlasFunction fn;
        blas::GEMMNode& node = fn.gemm();
        df::DataFlowGraph& graph = node.get_parent();
        auto& block = dynamic_cast<scf::Block&>(*graph.get_parent());
        // The operand is read through the access node that brings C's old value.
        df::Memlet* from_operand = nullptr;
        df::Memlet* from_c = nullptr;
        // The memlets are looked up by connector and kept as pointers, and the graph is changed
        // after the loop, so the iteration does not run over edges that are being removed.
        for (df::Memlet& memlet : graph.in_edges(node)) {
            if (memlet.dst_conn() == operand) from_operand = &memlet;
            if (memlet.dst_conn() == "__C") from_c = &memlet;
        }
        // Taken before the memlet goes, since from_operand cannot be used to reach the node
        // afterwards. The edge is removed first and then its source node.
        df::DataFlowNode& old_operand = from_operand->src();
        fn.b.remove_memlet(block, *from_operand);
        fn.b.remove_node(block, old_operand);
        fn.b.add_computational_memlet(block, dynamic_cast<df::AccessNode&>(from_c->src()), node,
                                      operand, {}, fn.f.type("C"));
        // The input is named by its container, hence C twice, and not by the connector __A or __B.
        EXPECT_EQ(error_of([&] { fn.f.validate(); }),
                  "Library node " + std::to_string(node.element_id()) +
                      " (GEMM) cannot work in place: its output C aliases its input C");
    }
}

}  // namespace
}  // namespace velk::math::tensor::test
