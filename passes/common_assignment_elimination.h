#pragma once

#include <string>

#include "passes/pass.h"

namespace velk {
namespace passes {

// Copies an assignment s = v that every case of an if-else ends with onto the transition after
// it. Only when a case always runs and v reads nothing those transitions assign, since v is
// evaluated again ("RepeatedAssignmentKeepsItsValue", "IncompleteIfElseAddsNothing").
class CommonAssignmentElimination : public Pass {
public:
    std::string name() const override { return "CommonAssignmentElimination"; }

    bool run_pass(builder::StructuredVELKBuilder& builder,
                  analysis::AnalysisManager& analysis_manager) override;
};

}  // namespace passes
}  // namespace velk
