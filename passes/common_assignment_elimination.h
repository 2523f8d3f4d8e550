#pragma once

#include <string>

#include "passes/pass.h"

namespace velk {
namespace passes {

// Copies an assignment s = v that every case of an if-else ends with onto the transition after
// the if-else, where later passes see it without knowing which case ran. Only for an if-else
// that always runs a case, and only when v reads nothing those last transitions assign, since
// it runs a second time there (common_assignment_elimination_test: "RepeatedAssignmentKeepsItsValue").
class CommonAssignmentElimination : public Pass {
public:
    std::string name() const override { return "CommonAssignmentElimination"; }

    bool run_pass(builder::StructuredVELKBuilder& builder,
                  analysis::AnalysisManager& analysis_manager) override;
};

}  // namespace passes
}  // namespace velk
