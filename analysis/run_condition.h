#pragma once

// When a region touches memory at all. A loop region runs its body only if its start passes
// its condition, and so does each loop nested perfectly in it (alone in the enclosing body):
// every access of the region lies in the innermost such body, so the facts of that body's
// scope hold wherever the region reads or writes. Each loop whose bounds the region does not
// change contributes "slacks", expressions that are at least 1 whenever it runs; a slack below
// 1 at run time means the region does nothing.
//
// A range derived under those facts holds only where the region runs; clamp() turns a count
// derived that way into one that is 0 wherever the region does nothing, so it can be evaluated
// before the region (arguments_analysis_test: "ConditionalSizesAreZeroWhereTheNestDoesNotRun").

#include <vector>

#include "symbolic/symbolic.h"

namespace velk {

namespace structured_control_flow {
class ControlFlowNode;
}

namespace analysis {

class UsersView;

class RunCondition {
public:
    // region_view is the view of region; symbols it writes make a loop's bounds unusable.
    RunCondition(const structured_control_flow::ControlFlowNode& region,
                 const UsersView& region_view);

    // The scope whose facts hold wherever the region touches memory: the body of the innermost
    // loop of the perfect nest whose bounds the region keeps, else the region itself.
    const structured_control_flow::ControlFlowNode& scope() const { return *scope_; }
    // Each is at least 1 where the region runs, in the region's own parameters.
    const std::vector<symbolic::Expression>& slacks() const { return slacks_; }

    // count where every slack is at least 1 and count is positive, 0 elsewhere. A factor of
    // count equal to a slack is clamped in place (n*m gives max(0, n)*max(0, m)); any other
    // slack multiplies in as min(1, max(0, slack)).
    symbolic::Expression clamp(const symbolic::Expression& count) const;

private:
    const structured_control_flow::ControlFlowNode* scope_;
    std::vector<symbolic::Expression> slacks_;
};

}  // namespace analysis
}  // namespace velk
