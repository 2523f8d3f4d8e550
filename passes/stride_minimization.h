#pragma once

// Reorders the loops of a nest so that the innermost loops index the last, fastest-varying
// dimensions of what the nest reads and writes. For each chain of nested loops it scores the
// orders that loop interchange can reach in one step from the current order (disjoint swaps of
// adjacent pairs that interchange accepts, so nests of Fors alone never move) and produces the
// best with a chain of interchanges.
//
// The orders reachable that way are far fewer than the n! permutations of a chain (233 for 12
// loops, not 479 million), and only they are enumerated; a chain with more than
// max_candidates of them keeps its order. Tests count the scored candidates
// (tests/passes/stride_minimization_test.cpp).

#include <cstddef>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "passes/pass.h"

namespace velk {
namespace structured_control_flow {
class ControlFlowNode;
}

namespace passes {
namespace normalization {

class StrideMinimization : public Pass {
public:
    using Path = std::vector<structured_control_flow::ControlFlowNode*>;
    using Order = std::vector<std::string>;

    // The most orders of one chain that are scored; a chain that has more keeps its order.
    static constexpr std::size_t max_candidates = 1024;

    std::string name() const override { return "StrideMinimization"; }

    // Reorders at most one chain per outermost loop; true when any was reordered.
    bool run_pass(builder::StructuredVELKBuilder& builder,
                  analysis::AnalysisManager& analysis_manager) override;

    // Whether the best order of the chain differs from the current one, and the best order.
    // Changes nothing. scored_candidates, when given, receives the number of orders scored.
    std::pair<bool, Order> can_be_applied(builder::StructuredVELKBuilder& builder,
                                          analysis::AnalysisManager& analysis_manager, Path& path,
                                          std::size_t* scored_candidates = nullptr);

    // Produces order by interchanges of adjacent loops, outermost pair first. Throws
    // std::runtime_error "Loop interchange cannot be applied" when one is refused; those done
    // before stay done.
    void apply(builder::StructuredVELKBuilder& builder,
               analysis::AnalysisManager& analysis_manager, Path& path, Order order);

    // "outer_inner" for every adjacent pair of the chain (no While) that interchange accepts.
    static std::unordered_set<std::string> allowed_swaps(builder::StructuredVELKBuilder& builder,
                                                         analysis::AnalysisManager& analysis_manager,
                                                         Path& path);

    // Whether the bubble sort from current to candidate swaps only allowed pairs.
    static bool is_admissible(const Order& current, const Order& candidate,
                              const std::unordered_set<std::string>& allowed);

    // The orders that disjoint swaps of allowed adjacent pairs (allowed[p]: positions p and
    // p + 1) make of current, current included, in string order; empty when there are more
    // than limit.
    static std::vector<Order> admissible_orders(const Order& current,
                                                const std::vector<bool>& allowed,
                                                std::size_t limit);

    // One name per position: the induction variable, or "WHILE_" and the ordinal of the While
    // among the chain's While loops.
    static Order loop_names(const Path& path);
};

}  // namespace normalization
}  // namespace passes
}  // namespace velk
