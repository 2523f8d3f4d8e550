#pragma once

#include <string>
#include <unordered_map>
#include <unordered_set>

#include "analysis/analysis.h"
#include "analysis/mem_access_range.h"

namespace velk {

class StructuredVELK;

namespace structured_control_flow {
class ControlFlowNode;
}

namespace analysis {

// The access range of containers in a region (a control-flow subtree; the root sequence for
// the whole function): for each container, the least and greatest index of every dimension
// that the region's reads and writes touch, with its read and write marks. The bounds come from
// the assumptions of each access's scope (without the function's declared ones) and are
// expressed in the region's parameters, the integer scalars it uses and never writes.
//
// A container that the region also hands over without indices (to a library node, say) gets an
// undefined range rather than the range of its indexed accesses alone, which would be too small
// (mem_access_ranges_test: "WholeContainerUsesLeaveTheRangeUndefined").
class MemAccessRanges : public Analysis {
public:
    explicit MemAccessRanges(StructuredVELK& function);

    // Records the manager, then computes the ranges of the non-scalar arguments and externals
    // over the whole function.
    void run(AnalysisManager& analysis_manager) override;
    // Computes the ranges of the given containers over the region, replacing the region's
    // earlier results. Throws std::logic_error before the manager ran the analysis.
    void run(const structured_control_flow::ControlFlowNode& region,
             std::unordered_set<std::string> containers);

    // The whole-function range of a container; null when it has none.
    const MemAccessRange* get(const std::string& container) const;
    // Computes the region's ranges for the containers first, then answers the container's.
    const MemAccessRange* get(const std::string& container,
                              const structured_control_flow::ControlFlowNode& region,
                              std::unordered_set<std::string> containers);
    // The container's range in the region's last computation, without computing; null when it
    // has none.
    const MemAccessRange* stored(const std::string& container,
                                 const structured_control_flow::ControlFlowNode& region) const;

private:
    std::unordered_map<const structured_control_flow::ControlFlowNode*,
                       std::unordered_map<std::string, MemAccessRange>>
        results_;
    AnalysisManager* analysis_manager_ = nullptr;
};

}  // namespace analysis
}  // namespace velk
