#pragma once

#include <unordered_map>
#include <vector>

#include "analysis/analysis.h"

namespace velk {

class StructuredVELK;

namespace structured_control_flow {
class ControlFlowNode;
}

namespace analysis {

// The node that directly holds each node of the control-flow tree: a sequence for its children,
// an if-else for its cases, a loop for its body; null for the root. Passes use it to find the
// sequence around a block or loop they insert next to, move or replace.
class ScopeAnalysis : public Analysis {
public:
    using ScopeTree = std::unordered_map<const structured_control_flow::ControlFlowNode*,
                                         structured_control_flow::ControlFlowNode*>;

    explicit ScopeAnalysis(StructuredVELK& function);

    // Throws std::runtime_error "Unsupported control flow node type" for an unknown node kind;
    // what was recorded before it stays.
    void run(AnalysisManager& analysis_manager) override;
    // Records node under parent, then everything below node.
    void run(structured_control_flow::ControlFlowNode* node,
             structured_control_flow::ControlFlowNode* parent);

    const ScopeTree& scope_tree() const { return scope_tree_; }

    // Null for the root and for any node the analysis did not see (one added after it ran).
    structured_control_flow::ControlFlowNode* parent_scope(
        const structured_control_flow::ControlFlowNode* node) const;
    // The enclosing nodes, innermost first, up to and including the root; not node itself.
    std::vector<structured_control_flow::ControlFlowNode*> ancestor_scopes(
        const structured_control_flow::ControlFlowNode* node) const;

private:
    ScopeTree scope_tree_;
};

}  // namespace analysis
}  // namespace velk
