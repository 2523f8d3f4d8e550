/*
 * Builds small structured control flow trees and checks the dominance, post-dominance and exits
 * that the analysis derives from them. A test first adds its nodes under the root sequence, then
 * asks for the analysis, then queries it with references to those nodes. The queries come in two
 * forms: yes-or-no questions about a pair of nodes, and lookups in the trees, which map a node to
 * its immediate dominator or post-dominator. The last test bypasses the manager and hands the walk
 * a foreign node directly.
 */
#include <gtest/gtest.h>

#include <vector>

#include "analysis/analysis_fixture.h"
#include "analysis/control_flow_analysis.h"
#include "support/expect_error.h"

namespace velk {
namespace {

using analysis::ControlFlowAnalysis;
using namespace test_support;

using Nodes = std::vector<const scf::ControlFlowNode*>;

// AnalysisFixture comes first among the bases, and bases are built before members, so function
// exists by the time manager is initialised from it.
struct ControlFlowTest : AnalysisFixture, ::testing::Test {
    analysis::AnalysisManager manager{function};
    // Call this only once the tree is complete. Tests keep the returned reference while exits()
    // calls cfg() again, so they rely on the second request leaving the first reference valid.
    ControlFlowAnalysis& cfg() { return manager.get<ControlFlowAnalysis>(); }

    // Copies the exits into a vector so that one EXPECT_EQ compares their number, identity and
    // order.
    Nodes exits() {
        Nodes result;
        for (const scf::ControlFlowNode* node : cfg().exits()) result.push_back(node);
        return result;
    }
    // Counts i from 0 by one while i < N. N is symbolic, so the loop may run no iteration, and its
    // body cannot be assumed to execute.
    scf::For& add_loop(scf::Sequence& parent) {
        return builder.add_for(parent, s("i"), symbolic::Lt(s("i"), s("N")), n(0),
                               symbolic::add(s("i"), symbolic::one()));
    }
};

TEST_F(ControlFlowTest, TwoBlocks) {
    scf::Block& a = builder.add_block(root);
    scf::Block& b = builder.add_block(root);
    ControlFlowAnalysis& g = cfg();
    EXPECT_TRUE(g.dominates(a, b));
    EXPECT_TRUE(g.post_dominates(b, a));
    EXPECT_FALSE(g.dominates(b, a));
    // Dominance is strict here: a node does not dominate itself.
    EXPECT_FALSE(g.dominates(a, a));
    EXPECT_FALSE(g.dom_tree().contains(&a));  // the start
    // b is the sole exit and therefore the root of post-dominance; a root has no parent and so no
    // entry.
    EXPECT_FALSE(g.pdom_tree().contains(&b));
    EXPECT_EQ(exits(), Nodes{&b});
}

TEST_F(ControlFlowTest, EmptyFunction) {
    ControlFlowAnalysis& g = cfg();
    EXPECT_TRUE(g.dom_tree().empty());
    EXPECT_TRUE(g.pdom_tree().empty());
    EXPECT_TRUE(g.exits().empty());
    EXPECT_FALSE(g.dominates(root, root));
}

TEST_F(ControlFlowTest, ReturnInTheMiddle) {
    scf::Block& a = builder.add_block(root);
    auto& ret = builder.add_return(root, "");
    scf::Block& dead = builder.add_block(root);
    ControlFlowAnalysis& g = cfg();
    EXPECT_TRUE(g.dominates(a, ret));
    EXPECT_TRUE(g.post_dominates(ret, a));
    EXPECT_FALSE(g.dom_tree().contains(&dead));
    EXPECT_FALSE(g.pdom_tree().contains(&dead));
    // Every path to an unreachable node vacuously passes a, yet the expected answer is false,
    // because dead is in neither tree.
    EXPECT_FALSE(g.dominates(a, dead));
    EXPECT_EQ(exits(), Nodes{&ret});
}

TEST_F(ControlFlowTest, IncompleteIfElseJoinsBeforeWhatFollows) {
    auto& if_else = builder.add_if_else(root);
    // The only case is i < N. With i = N nothing is taken and control goes from if_else straight
    // to b, so c does not dominate b.
    scf::Block& c = builder.add_block(builder.add_case(if_else, symbolic::Lt(s("i"), s("N"))));
    scf::Block& b = builder.add_block(root);
    ControlFlowAnalysis& g = cfg();
    EXPECT_TRUE(g.dominates(if_else, c));
    EXPECT_TRUE(g.dominates(if_else, b));
    EXPECT_FALSE(g.dominates(c, b));
    EXPECT_TRUE(g.post_dominates(b, if_else));
    EXPECT_TRUE(g.post_dominates(b, c));
    // The join stands for no node: the trees pass through it.
    EXPECT_EQ(g.dom_tree().at(&b), &if_else);
    EXPECT_EQ(g.pdom_tree().at(&c), &b);
    EXPECT_EQ(exits(), Nodes{&b});
}

TEST_F(ControlFlowTest, CompleteIfElseWhoseCasesAllReturn) {
    scf::Block& a = builder.add_block(root);
    auto& if_else = builder.add_if_else(root);
    auto& first = builder.add_return(builder.add_case(if_else, symbolic::Lt(s("i"), s("N"))), "");
    // The condition that is always true makes the if-else complete: no path falls past it, which
    // leaves dead unreachable.
    auto& second = builder.add_return(builder.add_case(if_else, symbolic::__true__()), "");
    scf::Block& dead = builder.add_block(root);
    ControlFlowAnalysis& g = cfg();
    EXPECT_EQ(exits(), (Nodes{&first, &second}));
    EXPECT_FALSE(g.dom_tree().contains(&dead));
    EXPECT_TRUE(g.dominates(a, second));
    // From a control may end in second instead, so neither return alone post-dominates a.
    EXPECT_FALSE(g.post_dominates(first, a));
}

// The function ends in a loop: the loop is where control leaves, so post-dominance has a root.
TEST_F(ControlFlowTest, TrailingLoopIsAnExit) {
    scf::Block& a = builder.add_block(root);
    auto& loop = builder.add_while(root);
    scf::Block& body = builder.add_block(loop.root());
    // The break leads back to the loop node, giving the cycle loop, body, stop, loop. That is why
    // loop post-dominates both, and why the exit is the loop and not the break.
    auto& stop = builder.add_break(loop.root());
    ControlFlowAnalysis& g = cfg();
    EXPECT_EQ(exits(), Nodes{&loop});
    EXPECT_TRUE(g.post_dominates(loop, a));
    EXPECT_TRUE(g.post_dominates(loop, body));
    EXPECT_TRUE(g.post_dominates(stop, body));
    EXPECT_TRUE(g.post_dominates(loop, stop));
    EXPECT_TRUE(g.dominates(loop, stop));
    EXPECT_TRUE(g.dominates(body, stop));
}

// Nothing comes into the first loop but its own body: the start is still the loop.
TEST_F(ControlFlowTest, LeadingLoopIsTheStart) {
    auto& loop = add_loop(root);
    scf::Block& body = builder.add_block(loop.root());
    scf::Block& after = builder.add_block(root);
    ControlFlowAnalysis& g = cfg();
    EXPECT_TRUE(g.dominates(loop, body));
    EXPECT_TRUE(g.dominates(loop, after));
    // The path on which the loop runs no iteration reaches after without entering body.
    EXPECT_FALSE(g.dominates(body, after));
    EXPECT_TRUE(g.post_dominates(after, body));
    EXPECT_EQ(exits(), Nodes{&after});
}

// Empty sequences, empty cases and a jump outside every loop let control go on.
TEST_F(ControlFlowTest, EmptyChildrenAndStrayJumpsFallThrough) {
    scf::Block& a = builder.add_block(root);
    builder.add_sequence(root);
    auto& if_else = builder.add_if_else(root);
    builder.add_case(if_else, symbolic::__true__());
    auto& stray = builder.add_break(root);
    auto& loop = add_loop(root);  // empty body
    scf::Block& b = builder.add_block(root);
    ControlFlowAnalysis& g = cfg();
    // These four form a straight chain ending in b, so each must dominate b and be post-dominated
    // by it. A child that swallowed control would break the chain for the nodes before it.
    for (const scf::ControlFlowNode* node : Nodes{&a, &if_else, &stray, &loop}) {
        EXPECT_TRUE(g.dominates(*node, b));
        EXPECT_TRUE(g.post_dominates(b, *node));
    }
    EXPECT_EQ(exits(), Nodes{&b});
}

// Exposes the walk, to give it a node kind it does not know.
class OpenControlFlowAnalysis : public ControlFlowAnalysis {
public:
    using ControlFlowAnalysis::ControlFlowAnalysis;
    using ControlFlowAnalysis::traverse;
};

// The overrides do nothing, since the test only passes the node to traverse.
class Unknown : public scf::ControlFlowNode {
public:
    Unknown() : ControlFlowNode(99, DebugInfo()) {}
    void validate(const Function&) const override {}
    void replace(symbolic::Expression, symbolic::Expression) override {}
};

TEST_F(ControlFlowTest, UnknownNodeKindIsRefused) {
    // Constructed directly because the manager hands out the base type, through which the exposed
    // traverse cannot be called.
    OpenControlFlowAnalysis g(function);
    Unknown unknown;
    expect_invalid([&] { g.traverse(unknown); },
                   "Unknown control flow node type encountered during control flow analysis.");
}

}  // namespace
}  // namespace velk
