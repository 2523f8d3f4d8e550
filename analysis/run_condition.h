#pragma once

// When a region touches one of its containers at all. A loop region runs its body only if its
// start passes its condition, and so does each loop among the children of that body whose own
// body holds every access of the container, and each such loop in its body in turn: every
// access lies in the innermost such body, so the facts of that body's scope hold wherever the
// region touches the container, whatever the statements beside those loops do. Each loop whose
// bounds the region does not change contributes "slacks", expressions that are at least 1
// whenever it runs; a slack below 1 at run time means the region leaves the container alone.
//
// A range derived under those facts holds only where the accesses run; clamp() turns a count
// derived that way into one that is 0 wherever they do not, so it can be evaluated before the
// region (arguments_analysis_test: "ConditionalSizesAreZeroWhereTheNestDoesNotRun").

#include <string>
#include <vector>

#include "symbolic/symbolic.h"

namespace velk {

namespace structured_control_flow {
class ControlFlowNode;
}

namespace analysis {

class Users;
class UsersView;

class RunCondition {
public:
    // region_view is the view of region in users; symbols it writes make a loop's bounds
    // unusable.
    RunCondition(const structured_control_flow::ControlFlowNode& region,
                 const UsersView& region_view, Users& users, const std::string& container);

    // The scope whose facts hold wherever the region touches the container: the body of the
    // innermost loop of the nest above, else the region itself.
    const structured_control_flow::ControlFlowNode& scope() const { return *scope_; }
    // Each is at least 1 where the accesses run, in the region's own parameters.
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
