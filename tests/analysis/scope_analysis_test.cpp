/*
 * Builds nested control flow and checks the parent and the chain of ancestors that ScopeAnalysis
 * records for each node. Sequences are scopes of their own, so a loop body's root lies between the
 * loop and the nodes inside it. The result is a snapshot: nodes added later stay unknown until the
 * manager is invalidated and the analysis fetched again.
 */
#include <gtest/gtest.h>

#include <vector>

#include "analysis/analysis_fixture.h"
#include "analysis/scope_analysis.h"
#include "support/expect_error.h"

namespace velk {
namespace {

using analysis::ScopeAnalysis;
using namespace test_support;

using Scopes = std::vector<scf::ControlFlowNode*>;

struct ScopeTest : AnalysisFixture, ::testing::Test {
    analysis::AnalysisManager manager{function};
};

TEST_F(ScopeTest, ParentsAndAncestorsOfEveryKindOfPosition) {
    scf::Block& top = builder.add_block(root);
    auto& loop = builder.add_for(root, s("i"), symbolic::Lt(s("i"), s("N")), n(0),
                                 symbolic::add(s("i"), symbolic::one()));
    auto& if_else = builder.add_if_else(loop.root());
    scf::Sequence& first_case = builder.add_case(if_else, symbolic::Lt(s("i"), n(2)));
    scf::Sequence& empty_case = builder.add_case(if_else, symbolic::Ge(s("i"), n(2)));
    scf::Block& deep = builder.add_block(first_case);
    auto& map = builder.add_map(root, s("j"), symbolic::Lt(s("j"), s("N")), n(0),
                                symbolic::add(s("j"), symbolic::one()),
                                scf::ScheduleType_Sequential::create());
    auto& while_loop = builder.add_while(map.root());
    auto& stop = builder.add_break(while_loop.root());
    auto& next = builder.add_continue(while_loop.root());
    auto& ret = builder.add_return(root, "");

    ScopeAnalysis& scopes = manager.get<ScopeAnalysis>();
    EXPECT_EQ(scopes.parent_scope(&root), nullptr);
    EXPECT_TRUE(scopes.ancestor_scopes(&root).empty());
    EXPECT_EQ(scopes.ancestor_scopes(&top), Scopes{&root});
    // Ancestors run from the innermost scope outwards and leave out the node itself: case,
    // if-else, loop body, loop, function root.
    EXPECT_EQ(scopes.ancestor_scopes(&deep),
              (Scopes{&first_case, &if_else, &loop.root(), &loop, &root}));
    EXPECT_EQ(scopes.parent_scope(&empty_case), &if_else);
    // An empty sequence still gets an entry, although no node has it as a parent.
    EXPECT_TRUE(scopes.scope_tree().contains(&empty_case));
    EXPECT_EQ(scopes.parent_scope(&map.root()), &map);
    EXPECT_EQ(scopes.parent_scope(&map), &root);
    EXPECT_EQ(scopes.parent_scope(&while_loop.root()), &while_loop);
    EXPECT_EQ(scopes.parent_scope(&stop), &while_loop.root());
    EXPECT_EQ(scopes.parent_scope(&next), &while_loop.root());
    EXPECT_EQ(scopes.parent_scope(&ret), &root);
    // Root, top, ret, the loop and its body, the if-else with two cases, deep, the map and its
    // body, the while loop and its body, stop and next make 15; the root counts although it has no
    // parent.
    EXPECT_EQ(scopes.scope_tree().size(), 15u);

    // A node added afterwards is unknown until the analysis is rebuilt.
    scf::Block& late = builder.add_block(root);
    // Null is also the answer for the root, so only scope_tree() can tell an unknown node from the
    // top one.
    EXPECT_EQ(scopes.parent_scope(&late), nullptr);
    EXPECT_TRUE(scopes.ancestor_scopes(&late).empty());
    manager.invalidate_all();
    EXPECT_EQ(manager.get<ScopeAnalysis>().parent_scope(&late), &root);
}

// A node kind that the analysis has no case for; the overrides do nothing and exist so that the
// class can be instantiated.
class Unknown : public scf::ControlFlowNode {
public:
    Unknown() : ControlFlowNode(99, DebugInfo()) {}
    void validate(const Function&) const override {}
    void replace(symbolic::Expression, symbolic::Expression) override {}
};

TEST_F(ScopeTest, UnknownNodeKindIsRefused) {
    // Constructed directly and not through the manager, so that run can be handed an arbitrary
    // node and the tree starts empty.
    ScopeAnalysis scopes(function);
    Unknown unknown;
    EXPECT_EQ(error_of([&] { scopes.run(&unknown, &root); }), "Unsupported control flow node type");
    EXPECT_EQ(error_of([&] { scopes.run(nullptr, &root); }), "Unsupported control flow node type");
    // Both calls throw before recording anything, so a refused node leaves no entry behind.
    EXPECT_TRUE(scopes.scope_tree().empty());
}

}  // namespace
}  // namespace velk
