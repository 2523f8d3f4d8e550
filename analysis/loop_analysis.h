#pragma once

// Every loop of a function (While, For, Map) and how the loops nest: the loop tree maps each
// loop to the loop directly around it, in one fixed visit order. A loop's nested loops follow
// it at once (depth first); inside one body, loops standing directly in the body's sequence
// come before loops reached through a nested sequence or an if-else case (breadth first across
// non-loop nesting). Schedulers, instrumentation and tuning rely on that order, and on the
// summary (LoopInfo) of every outermost nest computed with it.
//
// The static tests read one structured loop: its constant stride, whether its update is
// monotonic or contiguous, and its exclusive upper bound. An undecidable question answers
// empty or false, a condition the normal form cannot take included
// (loop_analysis_test: "CanonicalBound").

#include <cstddef>
#include <list>
#include <map>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "analysis/analysis.h"
#include "analysis/loop_info.h"
#include "ir/data_flow/node_set.h"
#include "symbolic/symbolic.h"

namespace velk {

class StructuredVELK;

namespace structured_control_flow {
class Block;
class ControlFlowNode;
class StructuredLoop;
}  // namespace structured_control_flow

namespace analysis {

class AssumptionsAnalysis;

// Orders loops by their position in the visit order of the analysis that owns the tree; a node
// that is not one of its loops comes after all of them.
class DFSLoopComparator {
public:
    using Positions = std::unordered_map<const structured_control_flow::ControlFlowNode*, std::size_t>;

    explicit DFSLoopComparator(const Positions* positions = nullptr) : positions_(positions) {}
    bool operator()(const structured_control_flow::ControlFlowNode* a,
                    const structured_control_flow::ControlFlowNode* b) const;

private:
    std::size_t position(const structured_control_flow::ControlFlowNode* node) const;

    const Positions* positions_;
};

class LoopAnalysis : public Analysis {
public:
    using LoopTree = std::map<structured_control_flow::ControlFlowNode*,
                              structured_control_flow::ControlFlowNode*, DFSLoopComparator>;
    // Loops in the order they were found.
    using LoopSet = data_flow::NodeSet<structured_control_flow::ControlFlowNode>;

    explicit LoopAnalysis(StructuredVELK& function);

    // Throws std::runtime_error "Unsupported control flow node type" for an unknown node kind
    // (before any summary is made); what was recorded before stays.
    void run(AnalysisManager& analysis_manager) override;
    // Records the loops found from node downwards, each under the loop around it.
    void run(structured_control_flow::ControlFlowNode& node,
             structured_control_flow::ControlFlowNode* enclosing_loop);

    // Every loop once, in visit order.
    std::vector<structured_control_flow::ControlFlowNode*> loops() const { return loops_; }
    const LoopTree& loop_tree() const { return loop_tree_; }

    // The first For or Map in visit order whose induction variable has this name; null if none.
    structured_control_flow::StructuredLoop* find_loop_by_indvar(const std::string& name);

    // Null for an outermost loop; std::out_of_range "map::at" for a node that is no loop.
    structured_control_flow::ControlFlowNode* parent_loop(
        structured_control_flow::ControlFlowNode* node) const;

    std::vector<structured_control_flow::ControlFlowNode*> outermost_loops() const;
    bool is_outermost_loop(structured_control_flow::ControlFlowNode* node) const;
    // Every Map with no Map around it at any depth, in visit order.
    std::vector<structured_control_flow::ControlFlowNode*> outermost_maps() const;

    // The loops directly inside node, in visit order; the outermost loops for null; empty for
    // a node that is no loop.
    std::vector<structured_control_flow::ControlFlowNode*> children(
        structured_control_flow::ControlFlowNode* node) const;
    static std::vector<structured_control_flow::ControlFlowNode*> children(
        structured_control_flow::ControlFlowNode* node, const LoopTree& tree);

    // Every path from node down to a loop without nested loops, in child order; each starts
    // with node.
    std::list<std::vector<structured_control_flow::ControlFlowNode*>> loop_tree_paths(
        structured_control_flow::ControlFlowNode* node) const;
    static std::list<std::vector<structured_control_flow::ControlFlowNode*>> loop_tree_paths(
        structured_control_flow::ControlFlowNode* node, const LoopTree& tree);

    // The loops nested in node at any depth, node excluded, breadth first.
    LoopSet descendants(structured_control_flow::ControlFlowNode* node) const;

    // The summary of an outermost loop's nest; the default record for any other node.
    LoopInfo loop_info(structured_control_flow::ControlFlowNode* node) const;

    // The constant the update adds to the induction variable (i + 1 gives 1, i - 2 gives -2);
    // empty for any other update.
    static symbolic::Expression stride(structured_control_flow::StructuredLoop* loop);
    // Under the assumptions around the loop, declared ones included.
    static bool is_monotonic(structured_control_flow::StructuredLoop* loop,
                             AssumptionsAnalysis& assumptions_analysis);
    static bool is_contiguous(structured_control_flow::StructuredLoop* loop,
                              AssumptionsAnalysis& assumptions_analysis);
    // The exclusive upper bound of an increasing loop whose condition is a conjunction of
    // i < e and i <= e relations; empty otherwise.
    static symbolic::Expression canonical_bound(structured_control_flow::StructuredLoop* loop,
                                                AssumptionsAnalysis& assumptions_analysis);

private:
    void add_loop(structured_control_flow::ControlFlowNode* loop,
                  structured_control_flow::ControlFlowNode* enclosing_loop);
    // The walk of run, which also notes the outermost For and While loops whose body reaches a
    // side-effecting library node or a Return without entering a Map (effects_of: the loop
    // whose body the walk is in, or null), so the summaries need no second walk.
    void collect(structured_control_flow::ControlFlowNode& node,
                 structured_control_flow::ControlFlowNode* enclosing_loop,
                 structured_control_flow::ControlFlowNode* effects_of);
    structured_control_flow::ControlFlowNode* effects_below(
        structured_control_flow::ControlFlowNode* loop, structured_control_flow::ControlFlowNode* enclosing_loop,
        structured_control_flow::ControlFlowNode* effects_of) const;
    static bool has_side_effect(const structured_control_flow::Block& block);
    void summarise();

    std::vector<structured_control_flow::ControlFlowNode*> loops_;
    // Position of every loop in loops_: the comparator's order without a search of the list.
    DFSLoopComparator::Positions positions_;
    LoopTree loop_tree_;
    // The loops directly inside each loop (null: the outermost), in visit order.
    std::unordered_map<const structured_control_flow::ControlFlowNode*,
                       std::vector<structured_control_flow::ControlFlowNode*>>
        children_;
    std::unordered_map<const structured_control_flow::ControlFlowNode*, LoopInfo> loop_infos_;
    // Outermost loops whose summary has side effects.
    std::unordered_set<const structured_control_flow::ControlFlowNode*> side_effects_;
    // The only node of a loop's body, for loops whose body holds exactly one.
    std::unordered_map<const structured_control_flow::ControlFlowNode*,
                       const structured_control_flow::ControlFlowNode*>
        sole_body_child_;
};

}  // namespace analysis
}  // namespace velk
