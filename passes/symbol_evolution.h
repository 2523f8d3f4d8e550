#pragma once

// Replaces the once-per-iteration update s = a of an integer symbol in a For or Map body by its
// closed form in the induction variable, assigned at the start of the body. Refused where the
// old value one step short could be seen: a use of s after the update's value leaves the body
// ("FinalValueIsNotSeen"), a start value not set just before the loop ("InnerLoopOfAnOuterCount"),
// jumps, a zero step, or symbols of the form that change ("ChangedSymbolsKeepTheUpdate").

#include <set>
#include <string>

#include "passes/pass.h"
#include "symbolic/symbolic.h"

namespace velk {
namespace structured_control_flow {
class StructuredLoop;
class Transition;
}  // namespace structured_control_flow

namespace passes {

class SymbolEvolution : public Pass {
public:
    std::string name() const override { return "SymbolEvolution"; }

    // Loops in breadth-first order, an outer loop before the loops nested in it.
    bool run_pass(builder::StructuredVELKBuilder& builder,
                  analysis::AnalysisManager& analysis_manager) override;

    // Rewrites the symbols of one loop; next is the transition after the loop.
    bool eliminate_symbols(builder::StructuredVELKBuilder& builder,
                           analysis::AnalysisManager& analysis_manager,
                           structured_control_flow::StructuredLoop& loop,
                           structured_control_flow::Transition& next);
};

// The value of s at the start of the iteration whose induction variable i has the given value,
// when the loop (i from i0, next value u) assigns s = a once per iteration and s = b before the
// loop; empty when no closed form is known. candidates names the symbols the body writes.
symbolic::Expression scalar_evolution(const structured_control_flow::StructuredLoop& loop,
                                      const symbolic::Symbol& i, const symbolic::Expression& u,
                                      const symbolic::Expression& i0, const symbolic::Symbol& s,
                                      const symbolic::Expression& a,
                                      const symbolic::Expression& b,
                                      const std::set<std::string>& candidates);

}  // namespace passes
}  // namespace velk
