#pragma once

// The fixed simplification sequence of the module's simplify(): 33 steps of passes and named
// pipelines over one builder and manager. A step "runs" its pass once, "repeats" it until a
// run changes nothing (steps 9, 13 and 16), and steps 17 and 25 run theirs exactly twice.
// Tests: tests/passes/simplify_test.cpp; the Python tests that use the simplified_variants
// fixture compile their kernels as written, simplified once and simplified twice.

#include <functional>

namespace velk {
namespace builder {
class StructuredVELKBuilder;
}
namespace analysis {
class AnalysisManager;
}

namespace passes {

class Pass;

// Called after every run of a step's pass or pipeline, with the step's number (1 to 33).
using SimplifyObserver = std::function<void(int step, const Pass& pass, bool applied)>;

void simplify(builder::StructuredVELKBuilder& builder, analysis::AnalysisManager& analysis_manager,
              const SimplifyObserver& observer = {});

}  // namespace passes
}  // namespace velk
