#include "remote/rpc_loop_opt.h"

#include <utility>
#include <vector>

#include "analysis/analysis_manager.h"
#include "analysis/flop_analysis.h"
#include "analysis/loop_analysis.h"
#include "ir/exceptions.h"
#include "ir/structured_control_flow/structured_loop.h"
#include "ir/structured_control_flow/while.h"
#include "remote/rpc_node_transform.h"

namespace velk::passes::rpc {

namespace scf = structured_control_flow;
using scheduler::SchedulerAction;
using scheduler::SchedulerLoopInfo;

RpcLoopOpt::RpcLoopOpt(const RpcContext& context, std::string target, std::string category,
                       bool print_sequence)
    : context_(context),
      target_(std::move(target)),
      category_(std::move(category)),
      print_sequence_(print_sequence) {}

bool RpcLoopOpt::run_pass(builder::StructuredVELKBuilder& builder,
                          analysis::AnalysisManager& analysis_manager) {
    // Every record is made before the first loop is offered: offering one changes the function
    // and discards the cached analyses.
    std::vector<std::pair<scf::ControlFlowNode*, SchedulerLoopInfo>> work;
    {
        auto& loops = analysis_manager.get<analysis::LoopAnalysis>();
        auto& flops = analysis_manager.get<analysis::FlopAnalysis>();
        for (scf::ControlFlowNode* loop : loops.outermost_loops()) {
            work.emplace_back(loop, SchedulerLoopInfo{loops.loop_info(loop), flops.get(loop)});
        }
    }

    bool changed = false;
    for (auto& [node, info] : work) {
        if (info.loop_info.has_side_effects) {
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
        if (action == scheduler::NEXT) changed = true;
    }
    return changed;
}

SchedulerAction RpcLoopOpt::schedule(builder::StructuredVELKBuilder& builder,
                                     analysis::AnalysisManager& analysis_manager,
                                     scf::StructuredLoop& loop, const SchedulerLoopInfo& info) {
    return tune(builder, analysis_manager, loop, info, false);
}

SchedulerAction RpcLoopOpt::schedule(builder::StructuredVELKBuilder& builder,
                                     analysis::AnalysisManager& analysis_manager, scf::While& loop,
                                     const SchedulerLoopInfo& info) {
    return tune(builder, analysis_manager, loop, info, print_sequence_);
}

SchedulerAction RpcLoopOpt::tune(builder::StructuredVELKBuilder& builder,
                                 analysis::AnalysisManager& analysis_manager,
                                 scf::ControlFlowNode& loop, const SchedulerLoopInfo& info,
                                 bool print_sequence) {
    if (info.loop_info.loopnest_index != -1 && !info.loop_info.has_side_effects) {
        transformations::RPCNodeTransform transform(loop, target_, category_, context_,
                                                    print_sequence, info.loop_info);
        if (transform.can_be_applied(builder, analysis_manager)) {
            transform.apply(builder, analysis_manager);
        }
    }
    return scheduler::NEXT;
}

}  // namespace velk::passes::rpc
