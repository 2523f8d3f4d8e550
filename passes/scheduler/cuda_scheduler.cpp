/*
 * Turns an offered map into a kernel and, in the same call, tries to give the maps nested in it
 * the remaining block axes. Loops that are no maps, or that CUDATransform refuses, are answered by
 * children_if_outermost. The manager's cache is dropped after each applied step, and the nested
 * pass then asks it for the loop analysis again.
 */
#include "passes/scheduler/cuda_scheduler.h"

#include <vector>

#include "analysis/analysis_manager.h"
#include "analysis/loop_analysis.h"
#include "ir/structured_control_flow/map.h"
#include "targets/cuda/cuda_parallelize_nested_map.h"
#include "targets/cuda/cuda_transform.h"
#include "targets/cuda/schedule_type_cuda.h"

namespace velk::passes::scheduler {

namespace scf = structured_control_flow;
using cuda::ScheduleType_CUDA;

namespace {

constexpr std::int32_t kernel_block_size = 32;

// Only an outermost loop lets its children be offered.
SchedulerAction children_if_outermost(const SchedulerLoopInfo& info) {
    return info.loop_info.loopnest_index != -1 ? CHILDREN : NEXT;
}

// Threads per block along the axis the nested map would take under its parent.
std::size_t nested_block_size(const scf::Map& parent) {
    // A parent on X leads to the default size of Y, and any other parent axis to that of Z.
    const cuda::CUDADimension parent_axis = ScheduleType_CUDA::dimension(parent.schedule_type());
    return static_cast<std::size_t>(
        ScheduleType_CUDA::default_block_size(parent_axis == cuda::X ? cuda::Y : cuda::Z));
}

}  // namespace

SchedulerAction CUDAScheduler::schedule(builder::StructuredVELKBuilder& builder,
                                        analysis::AnalysisManager& analysis_manager,
                                        scf::StructuredLoop& loop, const SchedulerLoopInfo& info) {
    auto* map = dynamic_cast<scf::Map*>(&loop);
    if (map == nullptr) return children_if_outermost(info);
    cuda::CUDATransform transform(*map, false, kernel_block_size);
    if (!transform.can_be_applied(builder, analysis_manager)) return children_if_outermost(info);
    transform.apply(builder, analysis_manager);
    analysis_manager.invalidate_all();

    // Parents come before their children, so each level sees the axis of the one above it.
    const analysis::LoopAnalysis::LoopSet nested =
        analysis_manager.get<analysis::LoopAnalysis>().descendants(map);
    // The maps are listed before any of them is changed, so the loop below does not depend on the
    // cached analysis it discards.
    std::vector<scf::Map*> maps;
    for (scf::ControlFlowNode* node : nested) {
        if (auto* nested_map = dynamic_cast<scf::Map*>(node)) maps.push_back(nested_map);
    }
    for (scf::Map* nested_map : maps) {
        auto* parent = dynamic_cast<scf::Map*>(
            analysis_manager.get<analysis::LoopAnalysis>().parent_loop(nested_map));
        // A map under a loop of another kind, or under a map that did not get an axis, has no CUDA
        // parent and is passed over. One refused level therefore also stops the levels below it.
        if (parent == nullptr || parent->schedule_type().value() != ScheduleType_CUDA::value()) {
            continue;
        }
        transformations::CUDAParallelizeNestedMap parallelize(*nested_map,
                                                              nested_block_size(*parent));
        if (parallelize.can_be_applied(builder, analysis_manager)) {
            parallelize.apply(builder, analysis_manager);
            analysis_manager.invalidate_all();
        }
    }
    analysis_manager.invalidate_all();
    // The nested maps were dealt with above, so the walk must not offer them again, even those
    // that were refused.
    return NEXT;
}

SchedulerAction CUDAScheduler::schedule(builder::StructuredVELKBuilder&, analysis::AnalysisManager&,
                                        scf::While&, const SchedulerLoopInfo& info) {
    return children_if_outermost(info);
}

}  // namespace velk::passes::scheduler
