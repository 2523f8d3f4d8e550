#pragma once

#include <string>

#include "passes/pass.h"

namespace velk {
namespace structured_control_flow {
class ControlFlowNode;
}

namespace passes {

// Front ends give source spans to the leaves (data-flow nodes, memlets, transitions); this
// widens the span of every control-flow node, bottom-up, to cover everything inside it.
// Spans are merged with the node's own span first, so where files or functions disagree the
// span the node already had wins. Only control-flow nodes change.
//
// Always reports a change, so every run discards the cached analyses.
class DebugInfoPropagation : public Pass {
public:
    std::string name() const override { return "DebugInfoPropagation"; }

    bool run_pass(builder::StructuredVELKBuilder& builder,
                  analysis::AnalysisManager& analysis_manager) override;

    // Updates node and every control-flow node below it. A kind it does not know throws
    // InvalidVELKException "Unsupported control flow node type"; spans already updated stay.
    void propagate(structured_control_flow::ControlFlowNode* node);
};

}  // namespace passes
}  // namespace velk
