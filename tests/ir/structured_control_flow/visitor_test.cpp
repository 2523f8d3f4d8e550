/*
 * Builds one small control-flow tree with the node kinds that the recorders log, and checks the
 * order in which visitors reach them. Recorder overrides the accept hooks of the walking visitors
 * and uses a list of ids to decide which hooks report a change. ReadOnlyRecorder overrides the
 * visit hooks and leaves the descent to the base class. Both write a log that the tests compare
 * with a fixed list, so the expected ids depend on the order of the builder calls in the fixture.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "analysis/analysis_manager.h"
#include "builder/structured_velk_builder.h"
#include "ir/structured_control_flow/visitor.h"

namespace velk {
namespace {

namespace sc = structured_control_flow;
using symbolic::symbol;

// root { block; if { case { block } case { continue } }; for { map { block } };
//        while { break }; return; sequence { block } }
class VisitorTest : public ::testing::Test {
protected:
    // Ids are handed out as nodes are built: the first case is filled before the second is added,
    // so its block gets 6 and the second case's sequence gets 8. Reordering these calls changes
    // the ids in full_walk even if the tree keeps its shape.
    VisitorTest() : builder("f", FunctionType_CPU), manager(builder.subject()) {
        auto i = symbol("i");
        auto n = symbol("n");
        auto& root = builder.subject().root();
        builder.add_block(root);
        auto& branch = builder.add_if_else(root);
        builder.add_block(builder.add_case(branch, symbolic::Lt(i, n)));
        builder.add_continue(builder.add_case(branch, symbolic::Ge(i, n)));
        auto& loop = builder.add_for(root, i, symbolic::Lt(i, n), symbolic::zero(),
                                     symbolic::add(i, symbolic::one()));
        auto& map = builder.add_map(loop.root(), i, symbolic::Lt(i, n), symbolic::zero(),
                                    symbolic::add(i, symbolic::one()),
                                    sc::ScheduleType_Sequential::create());
        builder.add_block(map.root());
        builder.add_break(builder.add_while(root).root());
        builder.add_return(root, "");
        builder.add_block(builder.add_sequence(root));
    }

    builder::StructuredVELKBuilder builder;
    // Declared after builder because it is constructed from builder.subject(), and members are
    // initialized in declaration order.
    analysis::AnalysisManager manager;
};

// Logs every hook as kind:id and answers `changes` for the ids listed there.
template <class Base>
class Recorder : public Base {
public:
    Recorder(builder::StructuredVELKBuilder& builder, analysis::AnalysisManager& manager)
        : Base(builder, manager) {}

    std::vector<std::string> log;
    std::vector<std::uint64_t> changes;
    // Runs before the block is logged, so a test can alter the tree in the middle of a walk. It
    // may stay unset.
    std::function<void(sc::Block&)> on_block;

    bool accept(sc::Block& n) override {
        if (on_block) on_block(n);
        return note("Block", n);
    }
    bool accept(sc::Sequence& n) override { return note("Sequence", n); }
    bool accept(sc::Return& n) override { return note("Return", n); }
    bool accept(sc::IfElse& n) override { return note("IfElse", n); }
    bool accept(sc::For& n) override { return note("For", n); }
    bool accept(sc::While& n) override { return note("While", n); }
    bool accept(sc::Continue& n) override { return note("Continue", n); }
    bool accept(sc::Break& n) override { return note("Break", n); }
    bool accept(sc::Map& n) override { return note("Map", n); }

private:
    // Logs first and answers afterwards, so the hook that stops a walk is itself the last entry of
    // the log.
    bool note(const char* kind, const Element& n) {
        log.push_back(std::string(kind) + ":" + std::to_string(n.element_id()));
        return std::find(changes.begin(), changes.end(), n.element_id()) != changes.end();
    }
};

// Pre-order: a node comes before its children, and siblings keep their order in the tree. For
// example, For:11 is followed by its body Sequence:12, then Map:14, Sequence:15 and Block:17,
// before the walk returns to the root's next child, While:19. The ids have gaps, so they are not
// positions in this list.
const std::vector<std::string> full_walk = {
    "Sequence:0", "Block:1",     "IfElse:3",    "Sequence:5", "Block:6",     "Sequence:8",
    "Continue:9", "For:11",      "Sequence:12", "Map:14",     "Sequence:15", "Block:17",
    "While:19",   "Sequence:20", "Break:22",    "Return:24",  "Sequence:26", "Block:28",
};

TEST_F(VisitorTest, StoppingVisitorWalksPreOrder) {
    Recorder<visitor::StructuredVELKVisitor> v(builder, manager);
    EXPECT_FALSE(v.visit());
    EXPECT_EQ(v.log, full_walk);
}

TEST_F(VisitorTest, StoppingVisitorStopsAtTheFirstChange) {
    struct Case {
        std::uint64_t changed;
        // Length of the part of full_walk that is logged, with the changed node included. For id 6
        // the hooks run for ids 0, 1, 3, 5 and 6, which makes 5; for the last node it is all 18.
        std::size_t hooks_called;
    };
    // A block inside a case, a case sequence, a loop header, the root itself, the last node.
    for (const Case& c : {Case{6, 5}, Case{8, 6}, Case{11, 8}, Case{0, 1}, Case{28, 18}}) {
        SCOPED_TRACE(c.changed);
        Recorder<visitor::StructuredVELKVisitor> v(builder, manager);
        v.changes = {c.changed, 28};  // a later change is never reached
        EXPECT_TRUE(v.visit());
        EXPECT_EQ(v.log,
                  std::vector<std::string>(full_walk.begin(), full_walk.begin() + c.hooks_called));
    }
}

TEST_F(VisitorTest, NonStoppingVisitorCallsEveryHookOnce) {
    Recorder<visitor::NonStoppingStructuredVELKVisitor> v(builder, manager);
    EXPECT_FALSE(v.visit());
    EXPECT_EQ(v.log, full_walk);

    Recorder<visitor::NonStoppingStructuredVELKVisitor> w(builder, manager);
    // Changes at 6 and 17 do not shorten the log: a true answer here only affects what visit()
    // returns at the end.
    w.changes = {6, 17};
    EXPECT_TRUE(w.visit());
    EXPECT_EQ(w.log, full_walk);
    // The outcome sticks for the visitor's life.
    w.changes.clear();
    EXPECT_TRUE(w.visit());
}

TEST_F(VisitorTest, WalkFollowsChildrenAddedByAHook) {
    Recorder<visitor::StructuredVELKVisitor> v(builder, manager);
    auto& root = builder.subject().root();
    v.on_block = [&](sc::Block& block) {
        // The id test limits the insertion to one: the new block reaches this hook too, and
        // without the test each block would add another after itself without end. The hook still
        // answers false, as changes is empty, so the stopping visitor walks on.
        if (block.element_id() == 1) builder.add_block_after(root, block, DebugInfo());
    };
    EXPECT_FALSE(v.visit());
    ASSERT_GE(v.log.size(), 3u);
    EXPECT_EQ(v.log[1], "Block:1");
    EXPECT_EQ(v.log[2], "Block:30");
    EXPECT_EQ(v.log.size(), full_walk.size() + 1);
    EXPECT_EQ(v.log.back(), "Block:28");
}

// Logs the read-only hooks in the order they run, keeping the default descent.
class ReadOnlyRecorder : public visitor::ActualStructuredVELKVisitor {
public:
    using ActualStructuredVELKVisitor::visit;
    std::vector<std::string> log;

    // The leaf hooks call the base first, as an argument to note, and log afterwards. The others
    // log before they descend, which puts parents ahead of their children.
    bool visit(sc::Block& n) override {
        return note("Block", ActualStructuredVELKVisitor::visit(n));
    }
    bool visit(sc::Sequence& n) override {
        log.push_back("Sequence");
        return ActualStructuredVELKVisitor::visit(n);
    }
    bool visit(sc::Return& n) override {
        return note("Return", ActualStructuredVELKVisitor::visit(n));
    }
    bool visit(sc::IfElse& n) override {
        log.push_back("IfElse");
        return ActualStructuredVELKVisitor::visit(n);
    }
    bool visit(sc::For& n) override {
        log.push_back("For");
        return ActualStructuredVELKVisitor::visit(n);
    }
    bool visit(sc::Map& n) override {
        log.push_back("Map");
        return ActualStructuredVELKVisitor::visit(n);
    }
    // Reached from the base visit of For and Map but not of While, so Loop follows the first two
    // in the logs and not the third.
    bool handleStructuredLoop(sc::StructuredLoop& n) override {
        log.push_back("Loop");
        return ActualStructuredVELKVisitor::handleStructuredLoop(n);
    }
    bool visit(sc::While& n) override {
        log.push_back("While");
        return ActualStructuredVELKVisitor::visit(n);
    }
    bool visit(sc::Continue& n) override {
        return note("Continue", ActualStructuredVELKVisitor::visit(n));
    }
    bool visit(sc::Break& n) override {
        return note("Break", ActualStructuredVELKVisitor::visit(n));
    }

private:
    bool note(const char* kind, bool answer) {
        log.push_back(kind);
        return answer;
    }
};

TEST(ActualVisitor, DispatchReachesNestedNodesThroughTheVirtualHooks) {
    builder::StructuredVELKBuilder builder("f", FunctionType_CPU);
    auto i = symbol("i");
    auto& w = builder.add_while(builder.subject().root());
    auto& loop = builder.add_for(w.root(), i, symbolic::Lt(i, symbol("n")), symbolic::zero(),
                                 symbolic::add(i, symbolic::one()));
    auto& block = builder.add_block(loop.root());

    ReadOnlyRecorder v;
    EXPECT_TRUE(v.dispatch(w));
    EXPECT_EQ(v.log,
              (std::vector<std::string>{"While", "Sequence", "For", "Loop", "Sequence", "Block"}));
    EXPECT_FALSE(v.dispatch(block));
    // The cast selects the overload for the general node type, which the using declaration in
    // ReadOnlyRecorder keeps visible beside the overrides.
    EXPECT_TRUE(v.visit(static_cast<sc::ControlFlowNode&>(builder.subject().root())));
}

TEST_F(VisitorTest, ActualVisitorDefaultsVisitEveryKind) {
    ReadOnlyRecorder v;
    EXPECT_TRUE(v.visit(builder.subject().root()));
    EXPECT_EQ(v.log,
              (std::vector<std::string>{"Sequence", "Block",    "IfElse",   "Sequence", "Block",
                                        "Sequence", "Continue", "For",      "Loop",     "Sequence",
                                        "Map",      "Loop",     "Sequence", "Block",    "While",
                                        "Sequence", "Break",    "Return",   "Sequence", "Block"}));
}

// Overriding the sequence hook changes what lies below: here nothing inside is reached.
TEST_F(VisitorTest, ActualVisitorOverridesDecideTheDescent) {
    struct Shallow : ReadOnlyRecorder {
        bool visit(sc::Sequence&) override {
            log.push_back("Sequence");
            return false;
        }
    };
    Shallow v;
    auto& loop = builder.subject().root().at(2).first;
    // The false from the sequence hook passes back up through the loop handler and the for hook to
    // dispatch.
    EXPECT_FALSE(v.dispatch(loop));
    EXPECT_EQ(v.log, (std::vector<std::string>{"For", "Loop", "Sequence"}));
}

}  // namespace
}  // namespace velk
