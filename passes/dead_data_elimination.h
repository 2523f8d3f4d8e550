#pragma once

#include <string>

#include "passes/pass.h"

namespace velk {
namespace passes {

// Deletes the writes of transient scalars that no read sees, with the computation that only
// produced them, and the containers left without any use. A container that is still read stays,
// and a code node goes only when none of its outputs is read (dead_data_elimination_test:
// "ReadContainerStays", "NodeWithALiveOutputStays").
class DeadDataElimination : public Pass {
public:
    std::string name() const override { return "DeadDataElimination"; }

    bool run_pass(builder::StructuredVELKBuilder& builder,
                  analysis::AnalysisManager& analysis_manager) override;
};

}  // namespace passes
}  // namespace velk
