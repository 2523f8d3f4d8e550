/*
 * Tries OMPTransform on each offered map and leaves a refused map, or a loop of another kind, to
 * children_if_outermost. No state is kept between calls, so the answer depends on the loop, its
 * summary and the transformation's verdict.
 */
#include "passes/scheduler/omp_scheduler.h"

#include "ir/structured_control_flow/map.h"
#include "targets/openmp/omp_transform.h"

namespace velk::passes::scheduler {

namespace scf = structured_control_flow;

namespace {

// Only an outermost loop lets its children be offered.
SchedulerAction children_if_outermost(const SchedulerLoopInfo& info) {
    return info.loop_info.loopnest_index != -1 ? CHILDREN : NEXT;
}

}  // namespace

SchedulerAction OMPScheduler::schedule(builder::StructuredVELKBuilder& builder,
                                       analysis::AnalysisManager& analysis_manager,
                                       scf::StructuredLoop& loop, const SchedulerLoopInfo& info) {
    if (auto* map = dynamic_cast<scf::Map*>(&loop)) {
        transformations::OMPTransform transform(*map);
        if (transform.can_be_applied(builder, analysis_manager)) {
            transform.apply(builder, analysis_manager);
            return NEXT;
        }
    }
    // A refused map that is not outermost also gets NEXT here, which the walk reports as a change
    // although nothing was rewritten.
    return children_if_outermost(info);
}

SchedulerAction OMPScheduler::schedule(builder::StructuredVELKBuilder&, analysis::AnalysisManager&,
                                       scf::While&, const SchedulerLoopInfo& info) {
    return children_if_outermost(info);
}

}  // namespace velk::passes::scheduler
