#pragma once

// The loop scheduler of the Highway SIMD back end: offers every innermost loop, once, in
// program order, and hands the sequential maps among them that HighwayTransform accepts to
// Highway. Loops around them are never offered; a map whose nest has side effects is not offered
// either. A map Highway cannot take stays as it is, with the transformation's reason sent to the
// report consumer when one is set.

#include <string>

#include "passes/scheduler/loop_scheduler.h"

namespace velk {
class PassReportConsumer;

namespace passes::scheduler {

class HighwayScheduler : public LoopScheduler {
public:
    std::string name() const override { return "HighwayScheduler"; }

    // Null turns reporting off. Not owned.
    void set_report(PassReportConsumer* report) { report_ = report; }

    // True as soon as the function has an innermost loop, whether or not a map was changed.
    // Throws InvalidVELKException "LoopScheduler encountered non-loop in loop analysis." for a
    // node that is no loop.
    bool run_pass(builder::StructuredVELKBuilder& builder,
                  analysis::AnalysisManager& analysis_manager) override;

    // Always NEXT.
    SchedulerAction schedule(builder::StructuredVELKBuilder& builder,
                             analysis::AnalysisManager& analysis_manager,
                             structured_control_flow::StructuredLoop& loop,
                             const SchedulerLoopInfo& info) override;
    SchedulerAction schedule(builder::StructuredVELKBuilder& builder,
                             analysis::AnalysisManager& analysis_manager,
                             structured_control_flow::While& loop,
                             const SchedulerLoopInfo& info) override;

private:
    PassReportConsumer* report_ = nullptr;
};

}  // namespace passes::scheduler
}  // namespace velk
