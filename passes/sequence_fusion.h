#pragma once

#include <string>

#include "passes/pass.h"

namespace velk {
namespace passes {

// Flattens a sequence nested directly in another into its parent, each child keeping its
// transition. One whose own transition assigns stays: that runs after all of its children
// (sequence_fusion_test: "AssigningTransitionKeepsTheNesting").
class SequenceFusion : public Pass {
public:
    std::string name() const override { return "SequenceFusion"; }

    bool run_pass(builder::StructuredVELKBuilder& builder,
                  analysis::AnalysisManager& analysis_manager) override;
};

}  // namespace passes
}  // namespace velk
