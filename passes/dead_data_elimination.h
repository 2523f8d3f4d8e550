#pragma once

#include <string>

#include "passes/pass.h"

namespace velk {
namespace passes {

// Deletes writes of transient scalars that no read sees, with what only computed them, and the
// containers left unused. A container still read stays, and a node goes only when none of its
// outputs is read ("ReadContainerStays", "NodeWithALiveOutputStays").
class DeadDataElimination : public Pass {
public:
    std::string name() const override { return "DeadDataElimination"; }

    bool run_pass(builder::StructuredVELKBuilder& builder,
                  analysis::AnalysisManager& analysis_manager) override;
};

}  // namespace passes
}  // namespace velk
