#pragma once

#include <memory>
#include <unordered_map>
#include <utility>

#include "analysis/analysis.h"
#include "ir/data_flow/node_set.h"

namespace velk {

class StructuredVELK;

namespace structured_control_flow {
class ControlFlowNode;
}

namespace analysis {

// The control-flow graph of the structured tree: one vertex per block, return, break, continue,
// if-else and loop, plus a join after an if-else that control can leave by more than one way;
// with its dominator and post-dominator trees over nodes and the nodes that end the function.
// A loop's vertex is where it both tests and is left, so a function ending in a loop has its
// exit there; post-dominance is taken towards one virtual exit fed by that fall-through node and
// every Return, so it has a root whatever the function ends with (control_flow_analysis_test:
// "TrailingLoopIsAnExit"). Independent of the def-use graph.
class ControlFlowAnalysis : public Analysis {
public:
    using DominatorTree = std::unordered_map<const structured_control_flow::ControlFlowNode*,
                                             structured_control_flow::ControlFlowNode*>;
    using NodeSet = data_flow::NodeSet<structured_control_flow::ControlFlowNode>;

    explicit ControlFlowAnalysis(StructuredVELK& function);
    ~ControlFlowAnalysis() override;

    // Throws InvalidVELKException "Unknown control flow node type encountered during control
    // flow analysis." for an unknown node kind.
    void run(AnalysisManager& analysis_manager) override;

    // The nodes where the function ends: every Return, in program order, then the node the walk
    // of the root falls through from (null when that is the join after an if-else).
    NodeSet exits() const;

    // Each node to its nearest dominating (post-dominating) node; joins are passed through, so
    // an if-else dominates what follows it. The start node, the nodes that only the virtual
    // exit post-dominates and the nodes after a Return have no entry.
    const DominatorTree& dom_tree() const { return dom_tree_; }
    const DominatorTree& pdom_tree() const { return pdom_tree_; }

    // Strict; false for nodes without an entry; never throws.
    bool dominates(const structured_control_flow::ControlFlowNode& a,
                   const structured_control_flow::ControlFlowNode& b) const;
    bool post_dominates(const structured_control_flow::ControlFlowNode& a,
                        const structured_control_flow::ControlFlowNode& b) const;

protected:
    // The walk that builds the graph: the vertex where control enters the node's subgraph and
    // the one it leaves from to what follows; null for "nothing added" and "does not fall
    // through".
    std::pair<void*, void*> traverse(structured_control_flow::ControlFlowNode& node);

private:
    struct Graph;

    std::unique_ptr<Graph> graph_;
    void* current_loop_ = nullptr;
    DominatorTree dom_tree_;
    DominatorTree pdom_tree_;
};

}  // namespace analysis
}  // namespace velk
