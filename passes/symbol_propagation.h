#pragma once

#include <string>

#include "passes/pass.h"
#include "symbolic/symbolic.h"

namespace velk {
namespace passes {

// Replaces the reads of a transient integer scalar by the expression a transition assigned
// to it, compensating simple invertible updates of its symbols on the way, and moves a copy
// x = s into the two branches that set s. A read is left alone when a symbol of the expression
// may change before it, through a loop's back edge too, when x would hold a truncated or
// reinterpreted value, or when the copy would be seen early (symbol_propagation_test:
// "LoopBoundKeepsItsValue", "NarrowContainerKeepsItsValue", "CopyIsNotSeenEarly").
class SymbolPropagation : public Pass {
public:
    std::string name() const override { return "SymbolPropagation"; }

    bool run_pass(builder::StructuredVELKBuilder& builder,
                  analysis::AnalysisManager& analysis_manager) override;
};

// The old value of s in terms of its new value after s = f: s - c for f = s + c, the integer
// quotient of s by c for f = c * s (c an integer); empty for anything else.
symbolic::Expression inverse(const symbolic::Symbol& s, const symbolic::Expression& f);

}  // namespace passes
}  // namespace velk
