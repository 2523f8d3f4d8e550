#pragma once

// The loop scheduler that hands each outermost loop nest without side effects to the remote
// tuning service (one RPCNodeTransform per nest, one request each) and applies what it answers.
// Only outermost loops are offered, never their children; every offered loop is answered NEXT,
// so the run reports a change whenever the function has an outermost loop. run_pass wraps and
// cuts out every nest it offers, and reads what each reads of the rest of the function
// (nests_alone.h), with one analysis of the function before the first request: each nest is
// then judged, replayed and spliced at the cost of the nest.

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "passes/scheduler/loop_scheduler.h"
#include "transformations/nests_alone.h"
#include "remote/rpc_context.h"

namespace velk {
namespace structured_control_flow {
class ControlFlowNode;
}

namespace passes::rpc {

class RpcLoopOpt : public scheduler::LoopScheduler {
public:
    // context is borrowed and must outlive the pass. print_sequence lists replayed sequences
    // of While nests on standard output.
    RpcLoopOpt(const RpcContext& context, std::string target, std::string category,
               bool print_sequence);

    std::string name() const override { return "RpcLoopOpt"; }

    bool run_pass(builder::StructuredVELKBuilder& builder,
                  analysis::AnalysisManager& analysis_manager) override;

    scheduler::SchedulerAction schedule(builder::StructuredVELKBuilder& builder,
                                        analysis::AnalysisManager& analysis_manager,
                                        structured_control_flow::StructuredLoop& loop,
                                        const scheduler::SchedulerLoopInfo& info) override;
    scheduler::SchedulerAction schedule(builder::StructuredVELKBuilder& builder,
                                        analysis::AnalysisManager& analysis_manager,
                                        structured_control_flow::While& loop,
                                        const scheduler::SchedulerLoopInfo& info) override;

private:
    // Whether a nest is sent to the service.
    static bool offered(const scheduler::SchedulerLoopInfo& info);

    scheduler::SchedulerAction tune(builder::StructuredVELKBuilder& builder,
                                    analysis::AnalysisManager& analysis_manager,
                                    structured_control_flow::ControlFlowNode& loop,
                                    const scheduler::SchedulerLoopInfo& info, bool print_sequence);

    const RpcContext& context_;
    std::string target_;
    std::string category_;
    bool print_sequence_;
    // The cut-out of the nest run_pass offers next, made before any nest was offered; null
    // when schedule is called on its own.
    std::optional<nlohmann::json> cut_;
    // What each wrapped nest in the root reads of the rest, read once before any is offered.
    std::optional<transformations::NestsAlone> alone_;
};

}  // namespace passes::rpc
}  // namespace velk
