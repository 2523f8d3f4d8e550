#pragma once

#include <cstdint>
#include <vector>

#include "analysis/analysis.h"

namespace velk {

class StructuredVELK;

namespace analysis {

class User;
class Users;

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
    // A user's place in a depth-first walk of each tree: entered and left, 0 when the tree does
    // not reach it. "Is a proper ancestor" is then two comparisons.
    struct TreeTimes {
        std::uint32_t dom_in = 0, dom_out = 0;
        std::uint32_t pdom_in = 0, pdom_out = 0;
    };
    // Throws std::out_of_range when user is no user of the analysed graph.
    const TreeTimes& times_of(const User& user) const;
    bool known(const User& user) const;

    // The Users the trees were built from, and the times by user index.
    const Users* users_ = nullptr;
    std::vector<TreeTimes> times_;
};

}  // namespace analysis
}  // namespace velk
