#pragma once

// The loop scheduler of the OpenMP back end: hands the first map level of each loop nest that
// is still sequential to OpenMP threads with OMPTransform. An outermost map is taken whole; when
// the outermost loop is anything else (or a map OMPTransform refuses), each loop directly
// inside it is offered once, and the sequential maps among them are taken. Deeper loops and
// loops inside a map made parallel are never offered, so the Highway scheduler that runs next
// still finds the innermost maps sequential (omp_scheduler_test: "SchedulingRule").

#include <string>

#include "passes/scheduler/loop_scheduler.h"

namespace velk::passes::scheduler {

class OMPScheduler : public LoopScheduler {
public:
    std::string name() const override { return "OMPScheduler"; }

    SchedulerAction schedule(builder::StructuredVELKBuilder& builder,
                             analysis::AnalysisManager& analysis_manager,
                             structured_control_flow::StructuredLoop& loop,
                             const SchedulerLoopInfo& info) override;
    SchedulerAction schedule(builder::StructuredVELKBuilder& builder,
                             analysis::AnalysisManager& analysis_manager,
                             structured_control_flow::While& loop,
                             const SchedulerLoopInfo& info) override;
};

}  // namespace velk::passes::scheduler
