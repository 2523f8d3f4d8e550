#pragma once

// Deletes transient pointers that nothing reads, writes or views, with the references that set
// them and what only fed those. Pointers whose memory the generated code manages stay, and so
// does a pointer still read through a view (dead_reference_elimination_test: "ViewedPointerStays").

#include <string>

#include "passes/pass.h"

namespace velk {
namespace passes {

class DeadReferenceElimination : public Pass {
public:
    std::string name() const override { return "DeadReferenceElimination"; }

    // True when a definition was removed; dropping a pointer nothing mentions alone is no change
    // worth another round.
    bool run_pass(builder::StructuredVELKBuilder& builder,
                  analysis::AnalysisManager& analysis_manager) override;
};

}  // namespace passes
}  // namespace velk
