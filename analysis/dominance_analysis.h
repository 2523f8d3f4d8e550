#pragma once

#include <cstdint>
#include <unordered_map>

#include "analysis/analysis.h"

namespace velk {

class StructuredVELK;

namespace analysis {

class User;

// Whether one use happens before another on every path from the function's start (dominance),
// or after it on every path to the function's end (post-dominance), over the def-use graph of
// Users. The graph keeps a Break's and a Continue's jump besides their fall-through, so a use
// after a jump never post-dominates the uses before it (dominance_analysis_test:
// "UseAfterBreakOrContinueDoesNotPostDominate"). Queries cost O(1).
class DominanceAnalysis : public Analysis {
public:
    explicit DominanceAnalysis(StructuredVELK& function);
    ~DominanceAnalysis() override;

    void run(AnalysisManager& analysis_manager) override;

    // Strict: a use never dominates itself. A user b from another Users than the one the trees
    // were built from throws std::out_of_range "unordered_map::at".
    bool dominates(User& a, User& b) const;
    bool post_dominates(User& a, User& b) const;

private:
    // One vertex of both trees: its immediate dominator and post-dominator (null at a root and
    // where the tree does not reach), and its place in a depth-first walk of each tree, so that
    // "is a proper ancestor" is two comparisons.
    struct TreeNode {
        void* idom = nullptr;
        void* ipdom = nullptr;
        std::uint32_t dom_in = 0, dom_out = 0;
        std::uint32_t pdom_in = 0, pdom_out = 0;
    };
    std::unordered_map<void*, TreeNode> nodes_;
};

}  // namespace analysis
}  // namespace velk
