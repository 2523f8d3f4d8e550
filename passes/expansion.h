#pragma once

#include <string>

#include "ir/storage_aliases.h"
#include "ir/structured_control_flow/visitor.h"
#include "passes/visitor_pass.h"

namespace velk {
namespace passes {

// Lowers library nodes that have no implementation type through their own expand(), one node
// per walk: the walk ends at the first lowering, since that may have rewritten the tree
// around it. Run as a pass to a fixed point, it lowers nodes that lowerings create as well.
// Nodes with an implementation type ("BLAS", ...) are left to the code generator. Each node
// is validated first and its refusal thrown: no node that validate() refuses becomes loops
// (tests/passes/expansion_test.cpp).
class Expansion : public visitor::StructuredVELKVisitor {
public:
    Expansion(builder::StructuredVELKBuilder& builder, analysis::AnalysisManager& analysis_manager);

    bool accept(structured_control_flow::Block& block) override;

private:
    // The nodes' in-place checks share one walk of the views, which lowerings leave alone.
    StorageAliases::Reuse views_;
};

template <>
inline std::string VisitorPass<Expansion>::name() const {
    return "Expansion";
}

}  // namespace passes
}  // namespace velk
