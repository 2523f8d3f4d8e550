#pragma once

#include <string>

#include "passes/pass.h"

namespace velk {
namespace structured_control_flow {
class ControlFlowNode;
}

namespace passes {

// Removes control flow that does nothing or never runs: self-assignments, what follows a
// Return, empty nodes on empty transitions, false or droppable empty cases, an if-else whose
// first case always runs. An empty For or Map stays ("EmptyLoopKeepsItsFinalValue").
class DeadCFGElimination : public Pass {
public:
    std::string name() const override { return "DeadCFGElimination"; }

    // An empty block, sequence or if-else, or a While with an empty body.
    static bool is_dead(const structured_control_flow::ControlFlowNode& node);

    bool run_pass(builder::StructuredVELKBuilder& builder,
                  analysis::AnalysisManager& analysis_manager) override;
};

}  // namespace passes
}  // namespace velk
