/*
 * Walks the loop tree with a work list used as a stack: the next loop comes from the front, and
 * its children go back to the front. A summary is stored beside each waiting loop and removed when
 * the loop is taken. The derived class's schedule decides for each offered loop whether its
 * children join the list.
 */
#include "passes/scheduler/loop_scheduler.h"

#include <list>
#include <unordered_map>

#include "analysis/flop_analysis.h"
#include "analysis/loop_analysis.h"
#include "builder/structured_velk_builder.h"
#include "ir/exceptions.h"
#include "ir/structured_control_flow/structured_loop.h"
#include "ir/structured_control_flow/while.h"

namespace velk::passes::scheduler {

namespace scf = structured_control_flow;

bool LoopScheduler::run_pass(builder::StructuredVELKBuilder& builder,
                             analysis::AnalysisManager& analysis_manager) {
    // Owned by the walk, not by the manager, so a decision that discards the manager's cache
    // leaves them intact.
    analysis::LoopAnalysis loops(builder.subject());
    loops.run(analysis_manager);
    analysis::FlopAnalysis flops(builder.subject());
    flops.run(analysis_manager);

    std::list<scf::ControlFlowNode*> work;
    std::unordered_map<const scf::ControlFlowNode*, SchedulerLoopInfo> infos;
    auto info_of = [&](scf::ControlFlowNode* loop) {
        return SchedulerLoopInfo{loops.loop_info(loop), flops.get(loop)};
    };
    for (scf::ControlFlowNode* loop : loops.outermost_loops()) {
        work.push_back(loop);
        infos.insert_or_assign(loop, info_of(loop));
    }

    bool changed = false;
    while (!work.empty()) {
        scf::ControlFlowNode* node = work.front();
        work.pop_front();
        // Copied, because the next line destroys the stored entry while the decision still needs
        // it.
        const SchedulerLoopInfo info = infos.at(node);
        infos.erase(node);

        // A loop with side effects skips the decision and goes straight to its children, without
        // counting as a change.
        if (!info.loop_info.has_side_effects) {
            SchedulerAction action;
            if (auto* while_loop = dynamic_cast<scf::While*>(node)) {
                action = schedule(builder, analysis_manager, *while_loop, info);
            } else if (auto* loop = dynamic_cast<scf::StructuredLoop*>(node)) {
                action = schedule(builder, analysis_manager, *loop, info);
            } else {
                throw InvalidVELKException("LoopScheduler encountered non-loop in loop analysis.");
            }
            if (action == NEXT) {
                changed = true;
                continue;
            }
        }

        // Any answer other than NEXT arrives here. The children come from the walk's own loop
        // tree, so they are still known if the decision emptied the manager's cache. With B
        // waiting, pushing A1 and then A2 leaves A2, A1, B.
        for (scf::ControlFlowNode* child : loops.children(node)) {
            work.push_front(child);
            infos.insert_or_assign(child, info_of(child));
        }
    }
    return changed;
}

}  // namespace velk::passes::scheduler
