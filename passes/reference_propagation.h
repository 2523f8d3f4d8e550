#pragma once

// Replaces a transient pointer c = &s[i] by s at every use that this one definition reaches and
// dominates, folding the use's indices into s's. The offset must mean the same at the use: no
// re-pointing of s and, for a non-zero offset, no change of a symbol of i in between (also around
// a loop, or through a pointer to it), and a node that re-points c is never redirected
// (reference_propagation_test: "OffsetSymbolChangedBeforeTheUse",
// "OffsetSymbolChangedThroughAPointer", "NodeThatRepointsStays"). Nor is a node whose library
// node would then read or write s through two access nodes that cannot be gathered into one
// ("LibraryNodeReadingTwoViewsOfOneArray").

#include <string>

#include "passes/pass.h"

namespace velk {
class Function;
namespace data_flow {
class Memlet;
}

namespace passes {

class ReferencePropagation : public Pass {
public:
    std::string name() const override { return "ReferencePropagation"; }

    bool run_pass(builder::StructuredVELKBuilder& builder,
                  analysis::AnalysisManager& analysis_manager) override;

    // Whether a use memlet e of c, with all-zero indices into a scalar, reaches through the
    // definition's row or member exactly the element it reads: then the use can index s with
    // the definition's indices followed by its own. A type that does not fit answers false.
    static bool compatible_type(const Function& function, const data_flow::Memlet& definition,
                                const data_flow::Memlet& use);
};

}  // namespace passes
}  // namespace velk
