/*
 * Replaces the base class's walk from the outside in with a flat one: the loops without child
 * loops are listed once, and nothing is added to the list later. Maps among them go to
 * HighwayTransform, other loops pass through unchanged. Summaries and operation counts are stored
 * with each loop up front, so the walk itself reads no analysis once transformations begin.
 */
#include "passes/scheduler/highway_scheduler.h"

#include <list>
#include <unordered_map>

#include "analysis/flop_analysis.h"
#include "analysis/loop_analysis.h"
#include "builder/structured_velk_builder.h"
#include "ir/exceptions.h"
#include "ir/structured_control_flow/map.h"
#include "ir/structured_control_flow/while.h"
#include "targets/highway/highway_transform.h"

namespace velk::passes::scheduler {

namespace scf = structured_control_flow;

bool HighwayScheduler::run_pass(builder::StructuredVELKBuilder& builder,
                                analysis::AnalysisManager& analysis_manager) {
    // Owned by the walk: a transformation may discard the manager's cache.
    analysis::LoopAnalysis loops(builder.subject());
    loops.run(analysis_manager);
    analysis::FlopAnalysis flops(builder.subject());
    flops.run(analysis_manager);

    std::list<scf::ControlFlowNode*> work;
    std::unordered_map<const scf::ControlFlowNode*, SchedulerLoopInfo> infos;
    for (const auto& [loop, parent] : loops.loop_tree()) {
        // Only leaves of the loop tree are kept. If A contains B and C, and C contains D, the list
        // gets B and D.
        if (!loops.children(loop).empty()) continue;
        work.push_back(loop);
        infos.insert_or_assign(loop, SchedulerLoopInfo{loops.loop_info(loop), flops.get(loop)});
    }

    bool changed = false;
    while (!work.empty()) {
        scf::ControlFlowNode* node = work.front();
        work.pop_front();
        const SchedulerLoopInfo info = infos.at(node);
        infos.erase(node);
        if (info.loop_info.has_side_effects) {
            // A loop that is passed over still counts as a change, so the result depends only on
            // whether the list had an entry.
            changed = true;
            continue;
        }
        SchedulerAction action;
        if (auto* while_loop = dynamic_cast<scf::While*>(node)) {
            action = schedule(builder, analysis_manager, *while_loop, info);
        } else if (auto* loop = dynamic_cast<scf::StructuredLoop*>(node)) {
            action = schedule(builder, analysis_manager, *loop, info);
        } else {
            throw InvalidVELKException("LoopScheduler encountered non-loop in loop analysis.");
        }
        // The list holds only leaves, so there are no children to offer and this answer from a
        // decision is an error. Maps transformed before the exception stay transformed.
        if (action == CHILDREN) {
            throw InvalidVELKException("HighwayScheduler cannot schedule non-innermost loops.");
        }
        changed = true;
    }
    return changed;
}

SchedulerAction HighwayScheduler::schedule(builder::StructuredVELKBuilder& builder,
                                           analysis::AnalysisManager& analysis_manager,
                                           scf::StructuredLoop& loop, const SchedulerLoopInfo&) {
    if (auto* map = dynamic_cast<scf::Map*>(&loop)) {
        transformations::HighwayTransform transform(*map);
        // The consumer has to be set before can_be_applied, otherwise the reason for a refusal
        // would not reach it.
        transform.set_report(report_);
        if (transform.can_be_applied(builder, analysis_manager)) {
            transform.apply(builder, analysis_manager);
        }
    }
    return NEXT;
}

SchedulerAction HighwayScheduler::schedule(builder::StructuredVELKBuilder&,
                                           analysis::AnalysisManager&, scf::While&,
                                           const SchedulerLoopInfo&) {
    // A While is left as it is; the answer only lets the walk go on.
    return NEXT;
}

}  // namespace velk::passes::scheduler
