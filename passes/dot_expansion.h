#pragma once

#include <string>

#include "ir/structured_control_flow/visitor.h"
#include "passes/visitor_pass.h"

namespace velk {
namespace passes {

// Lowers dot-product nodes (code "DOT") whatever their implementation type, so that later
// passes see the plain loop. One walk offers every block and lowers at most one such node
// per block.
class DotExpansion : public visitor::NonStoppingStructuredVELKVisitor {
public:
    DotExpansion(builder::StructuredVELKBuilder& builder,
                 analysis::AnalysisManager& analysis_manager);

    bool visit() override;
    bool accept(structured_control_flow::Block& block) override;
};

template <>
inline std::string VisitorPass<DotExpansion>::name() const {
    return "DotExpansion";
}

}  // namespace passes
}  // namespace velk
