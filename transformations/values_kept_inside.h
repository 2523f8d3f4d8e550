#pragma once

// Whether a region keeps a container's values to itself: every value of it read in the region
// was written in the region, and no value written there is read outside it. Then the region's
// copies of the container are its own, however many other regions use the same name: a loop
// variable reused by every nest is set by each nest's header before any read. Loop splitting
// and interchange ask it of containers written in more than one iteration. Kept inside:
// loop_distribute_test "loop variables and a temporary reused by another nest",
// loop_interchange_test "for outside a map, loop variable and temporary reused by another
// nest"; a value that leaves the region refuses them: loop_distribute_test "inner loop
// variable read after the loop", loop_interchange_test "for outside a map, temporary read
// after the nest".

#include <string>

namespace velk {
class StructuredVELK;
namespace analysis {
class AnalysisManager;
}
namespace structured_control_flow {
class ControlFlowNode;
}

namespace transformations {

// Only transients qualify (an argument's last value is the caller's); one used nowhere else
// does, and a scalar used elsewhere when its reaching definitions say so. A view or move of
// the container anywhere, or any other container used elsewhere, does not.
bool keeps_values_inside(StructuredVELK& function,
                         const structured_control_flow::ControlFlowNode& region,
                         const std::string& container,
                         analysis::AnalysisManager& analysis_manager);

}  // namespace transformations
}  // namespace velk
