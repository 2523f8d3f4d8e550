#pragma once

#include <functional>
#include <string>

#include "ir/data_flow/library_node.h"
#include "ir/storage_aliases.h"
#include "ir/structured_control_flow/visitor.h"
#include "passes/visitor_pass.h"

namespace velk {
namespace passes {

// Lowers library nodes that have no implementation type through their own expand(), in one
// walk: after a lowering the walk looks again at the place of the sequence where the lowered
// block stood, so nodes that a lowering creates are lowered too, in the order a walk from the
// root would meet them. That holds because a lowering only edits the sequence that holds its
// block, from the block's place on; restarting from the root after every node made a chain
// of N nodes cost N walks of a growing tree. Nodes with an implementation type ("BLAS", ...)
// are left to the code generator. Every node is validated before any is lowered and the first
// refusal thrown: no node that validate() refuses becomes loops, and a refused run leaves the
// function as it was (tests/passes/expansion_test.cpp).
class Expansion : public visitor::StructuredVELKVisitor {
public:
    Expansion(builder::StructuredVELKBuilder& builder, analysis::AnalysisManager& analysis_manager);

    bool visit() override;

    // True when anything was lowered; does not stop at the first lowering.
    bool visit_internal(structured_control_flow::Sequence& parent) override;
    // Lowers one node of the block; true when one was lowered (the block may then be gone).
    bool accept(structured_control_flow::Block& block) override;

private:
    // The nodes' in-place checks share one walk of the views, which lowerings leave alone.
    StorageAliases::Reuse views_;
};

// Validates every library node of the function that `lowered` selects, in tree order, and
// throws the first refusal; what a lowering pass checks before it changes anything.
void validate_before_lowering(StructuredVELK& function,
                              const std::function<bool(const data_flow::LibraryNode&)>& lowered);

template <>
inline std::string VisitorPass<Expansion>::name() const {
    return "Expansion";
}

}  // namespace passes
}  // namespace velk
