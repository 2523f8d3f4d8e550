/*
 * Supplies the default behaviour of Pass: run() forwards to the virtual run_pass(), and on the
 * structured form hands the result to invalidates() before returning it.
 */
#include "passes/pass.h"

#include <stdexcept>

#include "analysis/analysis_manager.h"

namespace velk {
namespace passes {

bool Pass::run_pass(builder::VELKBuilder&) { throw std::logic_error("Not implemented"); }

bool Pass::run_pass(builder::StructuredVELKBuilder&, analysis::AnalysisManager&) {
    throw std::logic_error("Not implemented");
}

void Pass::invalidates(analysis::AnalysisManager& analysis_manager, bool applied) {
    if (applied) analysis_manager.invalidate_all();
}

bool Pass::run(builder::VELKBuilder& builder, bool) { return run_pass(builder); }

bool Pass::run(builder::StructuredVELKBuilder& builder, analysis::AnalysisManager& analysis_manager,
               bool) {
    const bool applied = run_pass(builder, analysis_manager);
    // Called after unchanged runs too, with applied false; a throwing run_pass skips it.
    invalidates(analysis_manager, applied);
    return applied;
}

}  // namespace passes
}  // namespace velk
