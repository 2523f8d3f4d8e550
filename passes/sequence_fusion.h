#pragma once

#include <string>

#include "passes/pass.h"

namespace velk {
namespace passes {

// Flattens a sequence that is a direct child of another sequence into its parent, in place,
// each child keeping its own transition. A nested sequence whose transition assigns stays:
// its assignments run after the whole nested sequence and would have no place of their own
// (sequence_fusion_test: "AssigningTransitionKeepsTheNesting").
class SequenceFusion : public Pass {
public:
    std::string name() const override { return "SequenceFusion"; }

    bool run_pass(builder::StructuredVELKBuilder& builder,
                  analysis::AnalysisManager& analysis_manager) override;
};

}  // namespace passes
}  // namespace velk
