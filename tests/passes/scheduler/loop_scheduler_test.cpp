#include "passes/scheduler/loop_scheduler.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "analysis/loop_analysis.h"
#include "ir/structured_control_flow/while.h"
#include "passes/scheduler/scheduler_fixture.h"

namespace velk::passes::scheduler {
namespace {

using namespace test_support;

// Answers CHILDREN unless told otherwise, and records every offer.
class Recorder : public LoopScheduler {
public:
    std::string name() const override { return "Recorder"; }

    SchedulerAction schedule(builder::StructuredVELKBuilder&, analysis::AnalysisManager& manager,
                             scf::StructuredLoop& loop, const SchedulerLoopInfo& info) override {
        return offer(manager, loop, info);
    }
    SchedulerAction schedule(builder::StructuredVELKBuilder&, analysis::AnalysisManager& manager,
                             scf::While& loop, const SchedulerLoopInfo& info) override {
        return offer(manager, loop, info);
    }

    std::map<const scf::ControlFlowNode*, SchedulerAction> answers;
    std::function<void(analysis::AnalysisManager&)> on_offer;
    std::vector<const scf::ControlFlowNode*> offered;
    std::vector<SchedulerLoopInfo> infos;

private:
    SchedulerAction offer(analysis::AnalysisManager& manager, const scf::ControlFlowNode& loop,
                          const SchedulerLoopInfo& info) {
        offered.push_back(&loop);
        infos.push_back(info);
        if (on_offer) on_offer(manager);
        auto it = answers.find(&loop);
        return it == answers.end() ? CHILDREN : it->second;
    }
};

struct LoopSchedulerTest : SchedulerFixture, ::testing::Test {
    Recorder recorder;
    bool run() { return recorder.run(builder, manager, false); }
};

TEST_F(LoopSchedulerTest, FunctionWithoutLoopsOffersNothing) {
    copy(root, "x", "y");
    EXPECT_FALSE(run());
    EXPECT_TRUE(recorder.offered.empty());
}

// Outermost A and B; A holds A1 and A2, A2 holds A21: depth first, the last child first.
struct Nest {
    scf::ControlFlowNode *a, *a1, *a2, *a21, *b;
};
Nest build_nest(SchedulerFixture& x) {
    Nest nest;
    auto& a = x.loop(x.root, "i", "N");
    nest.a = &a;
    nest.a1 = &x.loop(a.root(), "j", "N");
    auto& a2 = x.builder.add_while(a.root());
    nest.a2 = &a2;
    nest.a21 = &x.map_of(a2.root(), "k");
    x.builder.add_break(a2.root());
    nest.b = &x.map_of(x.root, "i2");
    return nest;
}

TEST_F(LoopSchedulerTest, DepthFirstWithSiblingsInReverse) {
    Nest nest = build_nest(*this);
    EXPECT_FALSE(run());  // no decision answered NEXT
    EXPECT_EQ(recorder.offered,
              (std::vector<const scf::ControlFlowNode*>{nest.a, nest.a2, nest.a21, nest.a1, nest.b}));

    // Outermost loops carry their nest's summary, all others the default record.
    ASSERT_EQ(recorder.infos.size(), 5u);
    EXPECT_EQ(recorder.infos[0].loop_info.loopnest_index, 0);
    EXPECT_EQ(recorder.infos[0].loop_info.element_id, nest.a->element_id());
    EXPECT_EQ(recorder.infos[0].loop_info.num_loops, 4u);
    EXPECT_EQ(recorder.infos[4].loop_info.loopnest_index, 1);
    for (int inner : {1, 2, 3}) {
        EXPECT_EQ(recorder.infos[inner].loop_info.loopnest_index, -1);
        EXPECT_EQ(recorder.infos[inner].loop_info.num_loops, 0u);
    }
}

TEST_F(LoopSchedulerTest, NextEndsTheDescentAndReportsAChange) {
    Nest nest = build_nest(*this);
    recorder.answers[nest.a] = NEXT;
    EXPECT_TRUE(run());
    EXPECT_EQ(recorder.offered, (std::vector<const scf::ControlFlowNode*>{nest.a, nest.b}));

    // A NEXT on an inner loop still counts as a change, even though nothing changed.
    Recorder inner;
    inner.answers[nest.a21] = NEXT;
    EXPECT_TRUE(inner.run(builder, manager, false));
    EXPECT_EQ(inner.offered.size(), 5u);
}

// Each offer carries the loop's operation count, empty when it is unknown.
TEST_F(LoopSchedulerTest, OffersCarryTheOperationCount) {
    auto& counted = map_of(root, "i");
    binary(counted.root(), "x", data_flow::fp_mul, "y", "z");
    auto& uncounted = builder.add_while(root);
    builder.add_break(uncounted.root());
    EXPECT_FALSE(run());
    ASSERT_EQ(recorder.infos.size(), 2u);
    ASSERT_FALSE(recorder.infos[0].flop.is_null());
    EXPECT_TRUE(symbolic::eq(recorder.infos[0].flop, s("N")));
    EXPECT_TRUE(recorder.infos[1].flop.is_null());
}

TEST_F(LoopSchedulerTest, NestWithSideEffectsOffersOnlyItsChildren) {
    auto& outer = loop(root, "i", "N");
    effect(outer.root());
    auto& inner = map_of(outer.root(), "j");
    EXPECT_FALSE(run());
    EXPECT_EQ(recorder.offered, (std::vector<const scf::ControlFlowNode*>{&inner}));
    EXPECT_EQ(recorder.infos[0].loop_info.loopnest_index, -1);
    EXPECT_FALSE(recorder.infos[0].loop_info.has_side_effects);
}

// A decision may discard every cached analysis (the loop analysis included) and build new ones;
// the walk goes on over the loops it listed at the start.
TEST_F(LoopSchedulerTest, DecisionThatDiscardsAnalysesKeepsTheOrder) {
    Nest nest = build_nest(*this);
    manager.get<analysis::LoopAnalysis>();
    recorder.on_offer = [](analysis::AnalysisManager& manager) {
        manager.invalidate_all();
        manager.get<analysis::LoopAnalysis>();
    };
    EXPECT_FALSE(run());
    EXPECT_EQ(recorder.offered,
              (std::vector<const scf::ControlFlowNode*>{nest.a, nest.a2, nest.a21, nest.a1, nest.b}));
}

}  // namespace
}  // namespace velk::passes::scheduler
