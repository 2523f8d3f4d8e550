/*
 * Offers a function's outermost loop nests for remote tuning in two phases. run_pass first records
 * the loops, wraps those that qualify and cuts them out while no reply has been applied yet; it
 * then walks the same records again and goes through schedule to tune, which builds one
 * RPCNodeTransform per nest. cut_ and alone_ carry the prepared data past schedule, whose
 * parameters have no place for it, so run_pass sets them before calling it.
 */
#include "remote/rpc_loop_opt.h"

#include <optional>
#include <unordered_set>
#include <utility>
#include <vector>

#include "analysis/analysis_manager.h"
#include "analysis/flop_analysis.h"
#include "analysis/loop_analysis.h"
#include "builder/structured_velk_builder.h"
#include "ir/exceptions.h"
#include "ir/structured_control_flow/structured_loop.h"
#include "ir/structured_control_flow/while.h"
#include "ir/structured_control_flow/sequence.h"
#include "ir/structured_velk.h"
#include "remote/cutout.h"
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
        // These node pointers are used again after the wrapping and after earlier nests were
        // transformed, so neither step may replace the node of a nest still waiting.
        for (scf::ControlFlowNode* loop : loops.outermost_loops()) {
            work.emplace_back(loop, SchedulerLoopInfo{loops.loop_info(loop), flops.get(loop)});
        }
    }

    // Each nest offered is wrapped in a sequence of its own and cut out before the first is
    // offered, all with one analysis of the function: a reply changes only its own nest, so the
    // cut-outs made before it stay those of the other nests.
    std::vector<std::optional<nlohmann::json>> cuts(work.size());
    {
        // regions and cuts run parallel to work, and an empty entry marks a nest that is not
        // offered. With three loops of which the second has side effects, regions holds a
        // sequence, null and a sequence, and only cuts 0 and 2 are filled.
        std::vector<scf::Sequence*> regions(work.size(), nullptr);
        for (std::size_t k = 0; k < work.size(); ++k) {
            if (offered(work[k].second)) regions[k] = &util::wrap(builder, *work[k].first);
        }
        // Wrapping has changed the tree, so analyses cached before it no longer describe it; the
        // cut-outs below start from fresh ones.
        analysis_manager.invalidate_all();
        for (std::size_t k = 0; k < work.size(); ++k) {
            if (regions[k] != nullptr) {
                cuts[k] = util::cutout_document(builder, analysis_manager, *regions[k]);
            }
        }
        // The sequences in the root, in root order, may be tried alone.
        std::vector<scf::ControlFlowNode*> nests;
        scf::Sequence& root = builder.subject().root();
        // The set may hold null for nests not offered, which matches nothing, as the address of a
        // child of root is never null. A nest wrapped deeper down, such as in a branch, is not a
        // child of root and stays out of nests.
        std::unordered_set<const scf::ControlFlowNode*> wrapped(regions.begin(), regions.end());
        for (std::size_t i = 0; i < root.size(); ++i) {
            if (wrapped.contains(&root.at(i).first)) nests.push_back(&root.at(i).first);
        }
        alone_.emplace(builder.subject(), analysis_manager, nests);
    }

    bool changed = false;
    for (std::size_t k = 0; k < work.size(); ++k) {
        auto& [node, info] = work[k];
        if (info.loop_info.has_side_effects) {
            changed = true;
            continue;
        }
        cut_ = std::move(cuts[k]);
        // Moving from an optional leaves it engaged, so the reset is what empties the entry.
        cuts[k].reset();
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
    alone_.reset();
    return changed;
}

// Both the cutting out in run_pass and the request in tune go by this one test, so a nest that
// tune offers is one run_pass has wrapped.
bool RpcLoopOpt::offered(const SchedulerLoopInfo& info) {
    return info.loop_info.loopnest_index != -1 && !info.loop_info.has_side_effects;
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
    if (offered(info)) {
        transformations::RPCNodeTransform transform(loop, target_, category_, context_,
                                                    print_sequence, info.loop_info,
                                                    std::move(cut_),
                                                    alone_ ? &*alone_ : nullptr);
        if (transform.can_be_applied(builder, analysis_manager)) {
            transform.apply(builder, analysis_manager);
        }
    }
    // The answer is the same whether the nest was transformed, turned down or not offered, so
    // run_pass reports a change for each loop it schedules.
    return scheduler::NEXT;
}

}  // namespace velk::passes::rpc
