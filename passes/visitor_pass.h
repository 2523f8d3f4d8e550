#pragma once

#include <string>

#include "passes/pass.h"

namespace velk {
namespace passes {

// Runs a tree visitor class as a pass: each run walks the function with a fresh T built from
// the builder and the manager, and reports what T's visit() reports. T's walk decides whether
// the first change ends the run (stopping visitors) or every node is offered (non-stopping).
//
// Each T names its pass by specialising name() next to its own declaration; a T without one
// fails to link.
template <class T>
class VisitorPass : public Pass {
public:
    std::string name() const override;

    bool run_pass(builder::StructuredVELKBuilder& builder,
                  analysis::AnalysisManager& analysis_manager) override {
        T visitor(builder, analysis_manager);
        return visitor.visit();
    }
};

}  // namespace passes
}  // namespace velk
