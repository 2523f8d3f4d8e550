#pragma once

// Rewrites a pointer that a For advances by k bytes per iteration (p = &p[k]) into indexing by
// the iteration number, (i - init) / step, and drops the advance. Only an advance that runs
// once in every iteration qualifies, and a pointer read after the loop gets its final value
// back (iterator_to_indvar_test: "AdvanceInABranchStays", "PointerReadAfterTheLoop").

#include <string>

#include "ir/structured_control_flow/visitor.h"
#include "passes/visitor_pass.h"

namespace velk {
namespace passes {

class IteratorToIndvar : public visitor::NonStoppingStructuredVELKVisitor {
public:
    IteratorToIndvar(builder::StructuredVELKBuilder& builder,
                     analysis::AnalysisManager& analysis_manager);

    // Rewrites at most one iterator of the loop.
    bool accept(structured_control_flow::For& loop) override;
};

template <>
inline std::string VisitorPass<IteratorToIndvar>::name() const {
    return "IteratorToIndvar";
}

}  // namespace passes
}  // namespace velk
