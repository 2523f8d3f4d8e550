#pragma once

// The loop scheduler of the CUDA back end: the first map of a nest that CUDATransform accepts
// becomes a kernel (X axis, 32 threads per block), and the maps that make up the whole body of
// a kernel map, level by level, become its Y axis (8 threads) and Z axis (4 threads, so a
// block holds at most 32 x 8 x 4 = 1024 threads). When the outermost loop is anything else,
// each loop directly inside it is offered once. Nothing inside a kernel is offered afterwards
// (cuda_scheduler_test: "SchedulingRule").
//
// Every decision that applies a transformation discards the cached analyses before it reads
// another one, so no stale answer about renamed containers is used.

#include <string>

#include "passes/scheduler/loop_scheduler.h"

namespace velk::passes::scheduler {

class CUDAScheduler : public LoopScheduler {
public:
    std::string name() const override { return "CUDAScheduler"; }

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
