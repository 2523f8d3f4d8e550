#pragma once

#include <string>

#include "passes/pass.h"
#include "symbolic/symbolic.h"

namespace velk {
namespace passes {

// Replaces reads of a transient integer scalar by the expression a transition assigned it, and
// moves a copy x = s into the branches that set s; not where a symbol may change first, around a
// loop too, or x truncates ("LoopBoundKeepsItsValue", "NarrowContainerKeepsItsValue"), nor
// where the value would write out past 1000 nodes: a chain of values each reading the one
// before twice would double at every step (test_simplify.py, "a_chain_of_squarings").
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
