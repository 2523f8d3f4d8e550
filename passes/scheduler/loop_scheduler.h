#pragma once

// The pass base of every loop scheduler: walks the loop tree from the outermost loops inwards
// and offers each loop, with a summary of its nest, to a target's decision `schedule`, which may
// rewrite the loop and answers whether the loops directly inside it are offered next.
//
// The walk lists loops from a loop analysis (and counts operations with a flop analysis) of its
// own, computed once at the start of the run:
// a decision may discard every cached analysis of the manager (and a transformation it applies
// may do so), and the walk must never read an analysis after that
// (loop_scheduler_test: "DecisionThatDiscardsAnalysesKeepsTheOrder").

#include <string>

#include "analysis/loop_info.h"
#include "passes/pass.h"
#include "symbolic/symbolic.h"

namespace velk {
namespace structured_control_flow {
class StructuredLoop;
class While;
}  // namespace structured_control_flow

namespace passes::scheduler {

// What a decision is told about one offered loop. For an outermost loop `loop_info` is its
// nest's summary; for any other loop it is the default record (loopnest_index -1), which is
// how a decision tells the two apart.
struct SchedulerLoopInfo {
    analysis::LoopInfo loop_info;
    // The loop's floating-point operation count; empty when unknown.
    symbolic::Expression flop;
};

enum SchedulerAction {
    // The loop is finished with: its nested loops are not offered, and the run reports a change.
    NEXT = 0,
    // The loops directly inside it are offered next.
    CHILDREN = 1,
};

class LoopScheduler : public Pass {
public:
    using Pass::run_pass;

    // Depth first: the children of a loop come before everything still waiting, the last child
    // first (outermost A, B with A's children A1, A2 are offered A, A2, A1, B). An outermost loop
    // whose nest has side effects is not offered, but its children are. True when any decision
    // answered NEXT, whether or not it changed the function. Throws InvalidVELKException
    // "LoopScheduler encountered non-loop in loop analysis." for a node that is no loop; what
    // decisions did before stays, and their exceptions pass through unchanged.
    bool run_pass(builder::StructuredVELKBuilder& builder,
                  analysis::AnalysisManager& analysis_manager) override;

    // The decisions; `For` and `Map` come as a StructuredLoop.
    virtual SchedulerAction schedule(builder::StructuredVELKBuilder& builder,
                                     analysis::AnalysisManager& analysis_manager,
                                     structured_control_flow::StructuredLoop& loop,
                                     const SchedulerLoopInfo& info) = 0;
    virtual SchedulerAction schedule(builder::StructuredVELKBuilder& builder,
                                     analysis::AnalysisManager& analysis_manager,
                                     structured_control_flow::While& loop,
                                     const SchedulerLoopInfo& info) = 0;
};

}  // namespace passes::scheduler
}  // namespace velk
