#include "passes/reference_propagation.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "library_nodes/math/blas/gemm_node.h"
#include "pass_fixture.h"
#include "passes/pipeline.h"
#include "support/differential_test.h"
#include "types/array.h"

namespace velk::test_support {
namespace {

using passes::ReferencePropagation;

types::Array row() { return types::Array(f64(), num(4)); }

// void f(double* A, double* B, double (*M)[4], int64 n) with transient double pointers c, s,
// a transient row pointer r, int64 locals i, j, k and a double local x.
struct Fixture : PassFixture {
    Fixture() {
        arg("A", ptr(f64()));
        arg("B", ptr(f64()));
        arg("M", ptr(row()));
        arg("n", i64());
        local("c", ptr(f64()));
        local("s", ptr(f64()));
        local("r", ptr(row()));
        for (const char* name : {"i", "j", "k"}) local(name, i64());
        local("x", f64());
    }
    // A block of its own where pointer takes the address of source[index] through base.
    scf::Block& refer(scf::Sequence& parent, const std::string& pointer, const std::string& source,
                      const symbolic::Subset& index, const types::IType& base,
                      const scf::Assignments& assignments = {}) {
        scf::Block& block = b.add_block(parent, assignments);
        b.add_reference_memlet(block, b.add_access(block, source), b.add_access(block, pointer),
                               index, base);
        return block;
    }
    // B[0] = element index of what r points at, read through a double pointer.
    void read_row(std::int64_t index) {
        scf::Block& block = b.add_block(root);
        auto& copy = b.add_tasklet(block, df::assign, "_out", {"_in0"});
        b.add_computational_memlet(block, b.add_access(block, "r"), copy, "_in0", {num(index)},
                                   ptr(f64()));
        b.add_computational_memlet(block, copy, "_out", b.add_access(block, "B"), {num(0)},
                                   ptr(f64()));
    }
};

// What every tasklet reads, block after block: "A[2], B[i + j]".
std::string reads(const scf::Sequence& sequence) {
    std::string result;
    auto visit = [&](auto& self, const scf::Sequence& s) -> void {
        for (std::size_t k = 0; k < s.size(); ++k) {
            const scf::ControlFlowNode& child = s.at(k).first;
            if (const auto* loop = dynamic_cast<const scf::StructuredLoop*>(&child)) {
                self(self, loop->root());
                continue;
            }
            const auto* block = dynamic_cast<const scf::Block*>(&child);
            if (block == nullptr) continue;
            for (const df::Memlet& memlet : block->dataflow().edges()) {
                const auto* source = dynamic_cast<const df::AccessNode*>(&memlet.src());
                if (source == nullptr || dynamic_cast<const df::ConstantNode*>(source) != nullptr ||
                    dynamic_cast<const df::Tasklet*>(&memlet.dst()) == nullptr) {
                    continue;
                }
                if (!result.empty()) result += ", ";
                result += source->data() + "[";
                for (std::size_t d = 0; d < memlet.subset().size(); ++d) {
                    result += (d > 0 ? ", " : "") + memlet.subset()[d]->__str__();
                }
                result += "]";
            }
        }
    };
    visit(visit, sequence);
    return result;
}

struct Case {
    const char* name;
    std::function<void(Fixture&)> build;
    std::string after;
    bool applied;
};

TEST(ReferencePropagationTest, UsesReadTheReferencedContainer) {
    const std::vector<Case> cases = {
        {"at offset 0 the use keeps its indices",
         [](Fixture& t) {
             t.refer(t.root, "c", "A", {num(0)}, ptr(f64()));
             t.assign(t.root, "B[0]", "c[2]");
         },
         "A[2]", true},
        {"at offset i the use's index is added",
         [](Fixture& t) {
             t.b.add_block(t.root, {{sym("i"), num(2)}});
             t.refer(t.root, "c", "A", {sym("i")}, ptr(f64()), {{sym("j"), num(1)}});
             t.assign(t.root, "B[0]", "c[j]");
         },
         "A[i + j]", true},
        {"a row pointer read at element 0 through a double pointer",
         [](Fixture& t) {
             t.b.add_block(t.root, {{sym("i"), num(1)}});
             t.refer(t.root, "r", "M", {sym("i")}, ptr(row()));
             t.read_row(0);
         },
         "M[i, 0]", true},
        {"a row pointer read at another element stays",
         [](Fixture& t) {
             t.b.add_block(t.root, {{sym("i"), num(1)}});
             t.refer(t.root, "r", "M", {sym("i")}, ptr(row()));
             t.read_row(1);
         },
         "r[1]", false},
        {"a use reached by a definition from each case stays",
         [](Fixture& t) {
             auto& branch = t.b.add_if_else(t.root);
             t.refer(t.b.add_case(branch, cond("n < 3")), "c", "A", {num(1)}, ptr(f64()));
             t.refer(t.b.add_case(branch, cond("n >= 3")), "c", "A", {num(2)}, ptr(f64()));
             t.assign(t.root, "B[0]", "c[0]");
         },
         "c[0]", false},
        {"a use the definition does not dominate stays",
         [](Fixture& t) {
             t.refer(t.root, "c", "A", {num(0)}, ptr(f64()));
             auto& branch = t.b.add_if_else(t.root);
             t.refer(t.b.add_case(branch, cond("n < 3")), "c", "A", {num(1)}, ptr(f64()));
             t.assign(t.root, "B[0]", "c[0]");
         },
         "c[0]", false},
        {"a source re-pointed between definition and use",
         [](Fixture& t) {
             t.refer(t.root, "s", "A", {num(0)}, ptr(f64()), {{sym("i"), num(0)}});
             t.refer(t.root, "c", "s", {num(1)}, ptr(f64()), {{sym("i"), num(1)}});
             t.refer(t.root, "s", "A", {num(2)}, ptr(f64()), {{sym("i"), num(2)}});
             t.assign(t.root, "B[0]", "c[0]");
         },
         "c[0]", true},  // only the view of s that defines c is redirected
        {"a source re-pointed before the definition only",
         [](Fixture& t) {
             t.refer(t.root, "s", "A", {num(0)}, ptr(f64()), {{sym("i"), num(0)}});
             t.refer(t.root, "s", "A", {num(2)}, ptr(f64()), {{sym("i"), num(1)}});
             t.refer(t.root, "c", "s", {num(1)}, ptr(f64()), {{sym("i"), num(2)}});
             t.assign(t.root, "B[0]", "c[1]");
         },
         "s[2]", true},
        {"a definition without an index stays",
         [](Fixture& t) {
             t.assign(t.root, "x", "A[0]", {{sym("i"), num(0)}});
             t.refer(t.root, "c", "x", {}, f64());
             t.assign(t.root, "B[0]", "c[0]");
         },
         "A[0], c[0]", false},
        {"a dereference of c at a non-zero offset stays",
         [](Fixture& t) {
             t.refer(t.root, "c", "A", {num(1)}, ptr(f64()));
             auto& block = t.b.add_block(t.root);
             t.b.add_dereference_memlet(block, t.b.add_access(block, "c"),
                                        t.b.add_access(block, "x"), true, ptr(f64()));
             t.assign(t.root, "B[0]", "x");
         },
         "x[]", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture t;
        c.build(t);
        auto f = t.take();
        auto result = expect_same_results(
            *f, ReferencePropagation(),
            {Argument::array("A", "size + 8"), Argument::array("B", "size + 8"),
             Argument::array("M", "4 * (size + 8)")});
        EXPECT_EQ(result.applied, c.applied);
        if (result.rewritten) EXPECT_EQ(reads(result.rewritten->root()), c.after);
    }
}

// B[0] = c[0] + c[1] through two access nodes of c: both become reads of A, gathered on one
// node, and the emptied node goes.
TEST(ReferencePropagationTest, ReadsOfOneTaskletGatherOnOneNode) {
    Fixture t;
    t.refer(t.root, "c", "A", {num(1)}, ptr(f64()));
    t.compute(t.root, "B[0]", df::fp_add, {"c[0]", "c[1]"});
    auto f = t.take();
    auto result = expect_same_results(*f, ReferencePropagation(),
                                      {Argument::array("A", "size + 4"),
                                       Argument::array("B", "size + 4")});
    ASSERT_TRUE(result.applied);
    EXPECT_EQ(reads(result.rewritten->root()), "A[1], A[2]");
    const auto& after = dynamic_cast<const scf::Block&>(result.rewritten->root().at(1).first);
    EXPECT_EQ(after.dataflow().data_nodes().size(), 2u);  // A read, B written
}

// c = &A[i]; i = i + 1; B[0] = c[0]: the use must not read A at the new i. Nor around a loop:
// c = &A[i]; for k { B[k] = c[0]; i = i + 1 }.
TEST(ReferencePropagationTest, OffsetSymbolChangedBeforeTheUse) {
    Fixture t;
    t.b.add_block(t.root, {{sym("i"), num(1)}});
    t.refer(t.root, "c", "A", {sym("i")}, ptr(f64()), {{sym("i"), ex("i + 1")}});
    t.assign(t.root, "B[0]", "c[0]");
    t.refer(t.root, "c", "A", {sym("i")}, ptr(f64()));
    auto& loop = t.b.add_for(t.root, sym("k"), symbolic::Lt(sym("k"), num(3)), num(1),
                             ex("k + 1"));
    t.assign(loop.root(), "B[k]", "c[0]", {{sym("i"), ex("i + 1")}});
    auto f = t.take();
    auto result = expect_same_results(*f, ReferencePropagation(),
                                      {Argument::array("A", "size + 8"),
                                       Argument::array("B", "size + 8")});
    EXPECT_FALSE(result.applied);
}

// i = 1; c = &A[i]; q = &i; q[0] = 3; B[0] = c[0]: i changed through q, which no write of i
// shows.
TEST(ReferencePropagationTest, OffsetSymbolChangedThroughAPointer) {
    Fixture t;
    t.local("q", ptr(i64()));
    t.b.add_block(t.root, {{sym("i"), num(1)}});
    t.refer(t.root, "c", "A", {sym("i")}, ptr(f64()));
    t.refer(t.root, "q", "i", {}, i64());
    t.assign(t.root, "q[0]", "3");
    t.assign(t.root, "B[0]", "c[0]");
    auto f = t.take();
    auto result = expect_same_results(*f, ReferencePropagation(),
                                      {Argument::array("A", "size + 8"),
                                       Argument::array("B", "size + 8")});
    EXPECT_FALSE(result.applied);
}

// c = &A[4]; then in one block c = &A[1] is read at c[1]: that node re-points c, it is no
// use of the first definition to redirect.
TEST(ReferencePropagationTest, NodeThatRepointsStays) {
    Fixture t;
    t.refer(t.root, "c", "A", {num(4)}, ptr(f64()));
    auto& block = t.b.add_block(t.root);
    auto& c = t.b.add_access(block, "c");
    t.b.add_reference_memlet(block, t.b.add_access(block, "A"), c, {num(1)}, ptr(f64()));
    auto& copy = t.b.add_tasklet(block, df::assign, "_out", {"_in0"});
    t.b.add_computational_memlet(block, c, copy, "_in0", {num(1)}, ptr(f64()));
    t.b.add_computational_memlet(block, copy, "_out", t.b.add_access(block, "B"), {num(0)},
                                 ptr(f64()));
    t.assign(t.root, "B[1]", "c[0]");
    auto f = t.take();
    auto result = expect_same_results(*f, ReferencePropagation(),
                                      {Argument::array("A", "size + 8"),
                                       Argument::array("B", "size + 8")});
    ASSERT_TRUE(result.applied);  // the last use, reached by the second definition only
    EXPECT_EQ(reads(result.rewritten->root()), "c[1], A[1]");
}

// c = &Z[0]; then Z[5] = 7 and B[0] = c[0] + Z[5] with Z[5] read from the written node: the
// redirected read of c may gather reads of Z only where nothing in the block writes Z, or the
// sum would no longer wait for the write.
TEST(ReferencePropagationTest, GatheringKeepsAWriteBeforeItsRead) {
    PassFixture t;
    t.arg("Z", ptr(f64()));
    t.arg("B", ptr(f64()));
    t.local("c", ptr(f64()));
    auto& view = t.b.add_block(t.root);
    t.b.add_reference_memlet(view, t.b.add_access(view, "Z"), t.b.add_access(view, "c"), {num(0)},
                             ptr(f64()));
    auto& block = t.b.add_block(t.root);
    auto& c = t.b.add_access(block, "c");
    auto& sum = t.b.add_tasklet(block, df::fp_add, "_out", {"_in0", "_in1"});
    auto& store = t.b.add_tasklet(block, df::assign, "_out", {"_in0"});
    t.b.add_computational_memlet(block, t.b.add_constant(block, "7", f64()), store, "_in0", {},
                                 f64());
    auto& written = t.b.add_access(block, "Z");
    t.b.add_computational_memlet(block, store, "_out", written, {num(5)}, ptr(f64()));
    t.b.add_computational_memlet(block, c, sum, "_in0", {num(0)}, ptr(f64()));
    t.b.add_computational_memlet(block, written, sum, "_in1", {num(5)}, ptr(f64()));
    t.b.add_computational_memlet(block, sum, "_out", t.b.add_access(block, "B"), {num(0)},
                                 ptr(f64()));
    auto f = t.take();
    auto result = expect_same_results(*f, ReferencePropagation(),
                                      {Argument::array("Z", "size + 8"),
                                       Argument::array("B", "size + 8")});
    EXPECT_TRUE(result.applied);
}

// C = A_0 * A_1 with A_0 = &A[0] and A_1 = &A[0], the views add_gemm makes for operands with
// subsets: a library node reads a container through one access node, so both reads gather on
// one node of A. Where the block also writes A and a GEMM reads that written node, a view
// redirected to A could not gather with it and stays a view.
TEST(ReferencePropagationTest, LibraryNodeReadingTwoViewsOfOneArray) {
    for (const bool written : {false, true}) {
        SCOPED_TRACE(written ? "A written in the block" : "A only read");
        PassFixture t;
        t.arg("A", ptr(f64()));
        t.arg("C", ptr(f64()));
        t.arg("n", i64());
        t.local("A_0", ptr(f64()));
        t.local("A_1", ptr(f64()));
        for (const char* view : {"A_0", "A_1"}) {
            auto& block = t.b.add_block(t.root);
            t.b.add_reference_memlet(block, t.b.add_access(block, "A"),
                                     t.b.add_access(block, view), {num(0)}, ptr(f64()));
        }
        auto& block = t.b.add_block(t.root);
        auto& gemm = t.b.add_library_node<math::blas::GEMMNode>(
            block, DebugInfo(), df::ImplementationType_BLAS, math::blas::BLAS_Precision::d,
            math::blas::BLAS_Layout::RowMajor, math::blas::BLAS_Transpose::NoTrans,
            math::blas::BLAS_Transpose::NoTrans, sym("n"), sym("n"), sym("n"), sym("n"),
            sym("n"), sym("n"));
        df::AccessNode* second = &t.b.add_access(block, "A_1");
        if (written) {
            // A[0] = 7 before the product reads A through that written node.
            auto& store = t.b.add_tasklet(block, df::assign, "_out", {"_in0"});
            t.b.add_computational_memlet(block, t.b.add_constant(block, "7", f64()), store,
                                         "_in0", {}, f64());
            second = &t.b.add_access(block, "A");
            t.b.add_computational_memlet(block, store, "_out", *second, {num(0)}, ptr(f64()));
        }
        t.b.add_computational_memlet(block, t.b.add_access(block, "A_0"), gemm, "__A", {},
                                     ptr(f64()));
        t.b.add_computational_memlet(block, *second, gemm, "__B", {}, ptr(f64()));
        t.b.add_computational_memlet(block, t.b.add_access(block, "C"), gemm, "__C", {},
                                     ptr(f64()));
        t.b.add_computational_memlet(block, gemm, "__C", t.b.add_access(block, "C"), {},
                                     ptr(f64()));
        t.b.add_computational_memlet(block, t.b.add_constant(block, "1.0", f64()), gemm,
                                     "__alpha", {}, f64());
        t.b.add_computational_memlet(block, t.b.add_constant(block, "0.0", f64()), gemm,
                                     "__beta", {}, f64());
        auto f = t.take();
        auto result = expect_same_results(*f, ReferencePropagation(),
                                          {Argument::value("n", "size"),
                                           Argument::array("A", "size * size + 1"),
                                           Argument::array("C", "size * size + 1")});
        ASSERT_TRUE(result.rewritten);
        const auto& after = dynamic_cast<const scf::Block&>(result.rewritten->root().at(2).first);
        std::size_t reads_of_a = 0;
        for (const df::AccessNode* node : after.dataflow().data_nodes()) {
            if (node->data() == "A" && after.dataflow().out_degree(*node) > 0) ++reads_of_a;
        }
        EXPECT_EQ(reads_of_a, 1u);
    }
}

TEST(MemletCombineTest, RunsToAFixedPoint) {
    passes::Pipeline pipeline = passes::Pipeline::memlet_combine();
    EXPECT_EQ(pipeline.name(), "MemletCombine");
    EXPECT_EQ(pipeline.size(), 4u);
    // s = &A[2]; c = &s[1]; B[0] = c[1]: both references resolve over two sweeps and both
    // pointers go.
    Fixture t;
    t.refer(t.root, "s", "A", {num(2)}, ptr(f64()), {{sym("i"), num(0)}});
    t.refer(t.root, "c", "s", {num(1)}, ptr(f64()), {{sym("i"), num(1)}});
    t.assign(t.root, "B[0]", "c[1]");
    auto f = t.take();
    auto result = expect_same_results(*f, passes::Pipeline::memlet_combine(),
                                      {Argument::array("A", "size + 8"),
                                       Argument::array("B", "size + 8")});
    ASSERT_TRUE(result.applied);
    EXPECT_EQ(reads(result.rewritten->root()), "A[4]");
    EXPECT_FALSE(result.rewritten->exists("c"));
    EXPECT_FALSE(result.rewritten->exists("s"));
    builder::StructuredVELKBuilder again(*result.rewritten);
    analysis::AnalysisManager manager(*result.rewritten);
    EXPECT_FALSE(pipeline.run(again, manager));
}

}  // namespace
}  // namespace velk::test_support
