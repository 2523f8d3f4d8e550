/*
 * Builds small state machines with a VELKBuilder, converts them with StructuredVELKBuilder and
 * compares the resulting tree with an expected text. The describe overloads call each other to
 * print the tree, with element ids after # and a child's transition id after a slash, so an
 * expected string fixes both the shape and the order in which ids are handed out. Graphs that must
 * be refused go through expect_unstructured. Some tests then remove edges from the same machine
 * and convert it again.
 */
#include "builder/structuring.h"

#include <gtest/gtest.h>

#include <iterator>
#include <string>

#include "builder/structured_velk_builder.h"
#include "builder/velk_builder.h"
#include "builder/builder_fixture.h"
#include "ir/exceptions.h"
#include "types/pointer.h"

namespace velk::builder {
namespace {

namespace cf = control_flow;
namespace scf = structured_control_flow;
using test_support::sym;
using types::PrimitiveType;
using types::Scalar;

std::string describe(const scf::Sequence& sequence);

std::string describe(const scf::ControlFlowNode& node) {
    std::string id = "#" + std::to_string(node.element_id());
    if (const auto* block = dynamic_cast<const scf::Block*>(&node)) {
        auto nodes = block->dataflow().nodes();
        // Only the number of nodes goes into the text, so a block's contents are not compared.
        return "Block" + id + "(" + std::to_string(std::distance(nodes.begin(), nodes.end())) +
               " nodes)";
    }
    if (const auto* if_else = dynamic_cast<const scf::IfElse*>(&node)) {
        std::string text = "IfElse" + id + "{";
        for (std::size_t i = 0; i < if_else->size(); ++i) {
            auto [branch, condition] = if_else->at(i);
            text += (i ? " | #" : "#") + std::to_string(branch.element_id()) + " " +
                    condition->__str__() + ": " + describe(branch);
        }
        return text + "}";
    }
    if (const auto* loop = dynamic_cast<const scf::While*>(&node)) {
        return "While" + id + "{#" + std::to_string(loop->root().element_id()) + ": " +
               describe(loop->root()) + "}";
    }
    if (dynamic_cast<const scf::Continue*>(&node)) return "Continue" + id;
    if (dynamic_cast<const scf::Break*>(&node)) return "Break" + id;
    if (const auto* ret = dynamic_cast<const scf::Return*>(&node)) {
        return "Return" + id + "(" + ret->data() + ")";
    }
    // A node kind not handled above shows up as a mismatch in the expected text.
    return "?" + id;
}

// Each child with its transition's id and assignments.
std::string describe(const scf::Sequence& sequence) {
    std::string text;
    for (std::size_t i = 0; i < sequence.size(); ++i) {
        auto [child, transition] = sequence.at(i);
        if (i) text += "; ";
        text += describe(child) + "/" + std::to_string(transition.element_id());
        // No expected string here has two assignments on one transition, so the iteration order
        // does not matter.
        for (const auto& [symbol, value] : transition.assignments()) {
            text += " {" + symbol->get_name() + " = " + value->__str__() + "}";
        }
    }
    return text;
}

std::string structure(const VELK& velk) {
    StructuredVELKBuilder structured(velk);
    return describe(structured.subject().root());
}

// Passes only if building throws UnstructuredControlFlowException with this message. If the graph
// is accepted, the failure prints the tree that came out.
void expect_unstructured(const VELK& velk) {
    try {
        StructuredVELKBuilder structured(velk);
        ADD_FAILURE() << "structured as: " << describe(structured.subject().root());
    } catch (const UnstructuredControlFlowException& e) {
        EXPECT_STREQ(e.what(), "Unstructured control flow detected");
    }
}

class StructuringTest : public ::testing::Test {
protected:
    StructuringTest() : b("f", FunctionType_CPU) {
        for (const char* name : {"i", "n", "r", "c", "d"}) {
            // The std::string makes this a comparison of text; two const char pointers would
            // compare addresses.
            b.add_container(name, Scalar(PrimitiveType::Int64), name == std::string("n"));
        }
    }

    symbolic::Condition lt(const char* a, const char* c) { return symbolic::Lt(sym(a), sym(c)); }
    // Prints with its operands swapped: ge("i", "n") appears as n <= i in the expected strings.
    symbolic::Condition ge(const char* a, const char* c) { return symbolic::Ge(sym(a), sym(c)); }

    VELK& velk() { return b.subject(); }

    VELKBuilder b;
};

TEST_F(StructuringTest, StraightLine) {
    // A start state that only leads on unconditionally leaves nothing behind.
    auto& ret = b.add_return_state("r");
    // Passing true makes the new state the start state.
    b.add_state_before(ret, true);
    EXPECT_EQ(structure(velk()), "Return#1(r)/2");

    VELKBuilder chain("g", FunctionType_CPU);
    chain.add_container("i", Scalar(PrimitiveType::Int64));
    chain.add_container("r", Scalar(PrimitiveType::Int64));
    auto& s0 = chain.add_state(true);
    auto& s1 = chain.add_return_state("r");
    // The assignment needs a transition to sit on, so the empty start state stays as a block with
    // 0 nodes and carries i = 0.
    chain.add_edge(s0, s1, {{sym("i"), symbolic::zero()}});
    EXPECT_EQ(structure(chain.subject()), "Block#1(0 nodes)/2 {i = 0}; Return#3(r)/4");
}

TEST_F(StructuringTest, Loop) {
    auto& s0 = b.add_state(true);
    auto& h = b.add_state();
    auto& body = b.add_state();
    auto& x = b.add_return_state("r");
    b.add_edge(s0, h);
    b.add_edge(h, body, lt("i", "n"));
    b.add_edge(h, x, ge("i", "n"));
    b.add_edge(body, h);
    // The loop takes id 1, its body sequence 2 and its transition 3 before the body is filled from
    // 4 on. The edge back to h becomes the continue, the edge to x the break, and x itself follows
    // the loop.
    EXPECT_EQ(structure(velk()),
              "While#1{#2: IfElse#4{#6 i < n: Continue#7/8 | #9 n <= i: Break#10/11}/5}/3; "
              "Return#12(r)/13");
}

TEST_F(StructuringTest, Diamond) {
    auto& s0 = b.add_state(true);
    auto& a = b.add_state();
    auto& c = b.add_state();
    auto& j = b.add_return_state("r");
    b.add_edge(s0, a, lt("i", "n"));
    b.add_edge(s0, c, ge("i", "n"));
    b.add_edge(a, j, {{sym("i"), symbolic::one()}});
    b.add_edge(c, j);
    // State c is empty and its edge assigns nothing, so its branch stays empty, while i = 1 keeps
    // a as a block. The join j appears once, after the if-else, not in both branches.
    EXPECT_EQ(structure(velk()),
              "IfElse#1{#3 i < n: Block#4(0 nodes)/5 {i = 1} | #6 n <= i: }/2; Return#7(r)/8");
}

TEST_F(StructuringTest, CopiesTablesAndSkipsUnreachableStates) {
    b.set_return_type(Scalar(PrimitiveType::Int64));  // the function returns r
    b.add_external("e", types::Pointer(), LinkageType_Internal);
    b.subject().add_metadata("k", "v");
    auto& s0 = b.add_state(true);
    auto& ret = b.add_return_state("r");
    b.add_edge(s0, ret);
    auto& lost = b.add_state();
    // With an access node in it, this state would show as a block if it were carried over.
    b.add_access(lost, "i");

    StructuredVELKBuilder structured(velk());
    const StructuredVELK& f = structured.subject();
    EXPECT_EQ(describe(f.root()), "Return#1(r)/2");
    EXPECT_EQ(f.arguments(), velk().arguments());
    EXPECT_EQ(f.externals(), velk().externals());
    EXPECT_EQ(f.linkage_type("e"), LinkageType_Internal);
    // No state uses d, so containers are copied whether or not they are used.
    EXPECT_TRUE(f.exists("d"));
    EXPECT_TRUE(f.has_assumption(sym("i")));
    EXPECT_EQ(f.metadata("k"), "v");
    EXPECT_NO_THROW(f.validate());
}

// The guard against runaway duplication counts control flow only: a state with a large
// graph is copied whole.
TEST_F(StructuringTest, LargeStateIsAccepted) {
    auto& s0 = b.add_state(true);
    auto& s1 = b.add_return_state("r");
    b.add_edge(s0, s1);
    for (int k = 0; k < 100; ++k) b.add_access(s0, "i");
    // The block takes 1 and its transition 2, the 100 copied nodes take 3 to 102, and so the
    // return gets 103.
    EXPECT_EQ(structure(velk()), "Block#1(100 nodes)/2; Return#103(r)/104");
}

TEST_F(StructuringTest, Refusals) {
    {
        SCOPED_TRACE("loop without exit");
        VELKBuilder m("g", FunctionType_CPU);
        auto& s = m.add_state(true);
        // The only edge of s leads back to s, so there is nowhere for a break to go.
        m.add_edge(s, s);
        expect_unstructured(m.subject());
    }
    {
        SCOPED_TRACE("single conditional edge");
        auto& s = b.add_state(true);
        auto& r = b.add_return_state("r");
        // No edge covers i >= n, so the machine does not say where to go in that case.
        b.add_edge(s, r, lt("i", "n"));
        expect_unstructured(velk());
    }
    VELKBuilder empty("g", FunctionType_CPU);
    EXPECT_THROW(StructuredVELKBuilder{empty.subject()}, InvalidVELKException);
}

// A return that the loop's body dominates is structured inside the loop.
TEST_F(StructuringTest, ReturnInsideLoopBody) {
    auto& s0 = b.add_state(true);
    auto& h = b.add_state();
    auto& body = b.add_state();
    auto& early = b.add_return_state("i");
    auto& after = b.add_state();
    auto& end = b.add_return_state("r");
    b.add_edge(s0, h);
    b.add_edge(h, body, lt("i", "n"));
    b.add_edge(h, after, ge("i", "n"));
    b.add_edge(body, early, lt("c", "d"));
    b.add_edge(body, h, ge("c", "d"));
    b.add_edge(after, end);
    // Only body leads to early, so Return#10 sits in a branch inside the loop. The empty state
    // after leaves no node: the edge to it becomes Break#16, and its return follows the loop as
    // #18.
    EXPECT_EQ(structure(velk()),
              "While#1{#2: IfElse#4{#6 i < n: IfElse#7{#9 c < d: Return#10(i)/11 | "
              "#12 d <= c: Continue#13/14}/8 | #15 n <= i: Break#16/17}/5}/3; "
              "Return#18(r)/19");
}

// A return taken where the loop may end (here from the latch) would become a break, and the
// code after the loop would run instead of the return.
TEST_F(StructuringTest, EarlyReturnInLoopIsRefused) {
    auto& s0 = b.add_state(true);
    auto& h = b.add_state();
    auto& latch = b.add_state();
    auto& early = b.add_return_state("i");
    auto& after = b.add_state();
    auto& end = b.add_return_state("r");
    b.add_edge(s0, h);
    b.add_edge(h, latch);
    b.add_edge(latch, h, lt("i", "n"));
    // The conditions out of latch do not overlap: i < n goes round again, and for i >= n the test
    // c < d chooses between the return and the code after the loop.
    b.add_edge(latch, early, symbolic::And(ge("i", "n"), lt("c", "d")));
    b.add_edge(latch, after, symbolic::And(ge("i", "n"), ge("c", "d")));
    b.add_edge(after, end);
    expect_unstructured(velk());

    // With the return gone the loop structures, leaving through its one exit.
    b.remove_edge(velk().edge(latch, early));
    EXPECT_EQ(structure(velk()),
              "While#1{#2: IfElse#4{#6 i < n: Continue#7/8 | #9 And(d <= c, n <= i): "
              "Break#10/11}/5}/3; Return#12(r)/13");
}

// Going back to the outer header from the inner loop must not restart the inner loop.
TEST_F(StructuringTest, ContinueToOuterLoopIsRefused) {
    auto& s = b.add_state(true);
    auto& outer = b.add_state();
    auto& a = b.add_state();
    auto& inner = b.add_state();
    auto& body = b.add_state();
    auto& latch = b.add_state();
    auto& x = b.add_return_state("r");
    b.add_edge(s, outer);
    b.add_edge(outer, a, lt("i", "n"));
    b.add_edge(outer, x, ge("i", "n"));
    b.add_edge(a, inner);
    b.add_edge(inner, body, lt("c", "n"));
    b.add_edge(inner, latch, ge("c", "n"));
    b.add_edge(body, inner, lt("d", "n"));
    b.add_edge(body, outer, ge("d", "n"));
    b.add_edge(latch, outer);
    expect_unstructured(velk());

    // Without the jump to the outer header the nest structures.
    b.remove_edge(velk().edge(body, outer));
    // This conditional edge would now be the only one out of body, a form that the Refusals test
    // shows is rejected, so an unconditional edge replaces it.
    b.remove_edge(velk().edge(body, inner));
    b.add_edge(body, inner);
    // Break#16 ends only the inner loop. The empty latch leaves just its edge to the outer header,
    // which becomes Continue#18 after the inner loop.
    EXPECT_EQ(structure(velk()),
              "While#1{#2: IfElse#4{#6 i < n: While#7{#8: IfElse#10{"
              "#12 c < n: Continue#13/14 | #15 n <= c: Break#16/17}/11}/9; "
              "Continue#18/19 | #20 n <= i: Break#21/22}/5}/3; Return#23(r)/24");
}

// Leaving an inner loop straight to the outer loop's exit must leave both loops, but a break
// leaves only the inner one and the outer loop would run again.
TEST_F(StructuringTest, InnerLoopLeavingBothLoopsIsRefused) {
    auto& s = b.add_state(true);
    auto& outer = b.add_state();
    auto& a = b.add_state();
    auto& latch = b.add_state();
    auto& inner = b.add_state();
    auto& body = b.add_state();
    auto& x = b.add_return_state("r");
    b.add_edge(s, outer);
    b.add_edge(outer, a, lt("i", "n"));
    b.add_edge(outer, x, ge("i", "n"));
    b.add_edge(a, latch, lt("c", "n"));
    b.add_edge(a, inner, ge("c", "n"));
    b.add_edge(latch, outer);
    b.add_edge(inner, body, lt("d", "n"));
    // Both headers lead to x, and neither inner nor body has an edge back to outer; only latch
    // does.
    b.add_edge(inner, x, ge("d", "n"));
    b.add_edge(body, inner);
    expect_unstructured(velk());
}

}  // namespace
}  // namespace velk::builder
