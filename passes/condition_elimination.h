#pragma once

// Removes an if-else that only guards a loop: one case holding exactly one For or Map whose
// first test is the guard (the loop condition at the init), when the induction variable is read
// nowhere outside the case, since an unguarded loop still sets it when it runs no iteration.
// Tests: tests/passes/condition_elimination_test.cpp ("IndvarReadAfterKeepsTheGuard").

#include <string>

#include "ir/structured_control_flow/visitor.h"
#include "passes/visitor_pass.h"

namespace velk {
namespace passes {

class ConditionElimination : public visitor::NonStoppingStructuredVELKVisitor {
public:
    ConditionElimination(builder::StructuredVELKBuilder& builder,
                         analysis::AnalysisManager& analysis_manager);

    // Eliminates every qualifying if-else among the children of parent.
    bool accept(structured_control_flow::Sequence& parent) override;

    // Tests if_else, a child of parent followed by transition, and eliminates it when it only
    // guards its loop: the loop moves into a plain sequence in its place.
    bool eliminate_condition(structured_control_flow::Sequence& parent,
                             structured_control_flow::IfElse& if_else,
                             structured_control_flow::Transition& transition);
};

template <>
inline std::string VisitorPass<ConditionElimination>::name() const {
    return "ConditionElimination";
}

}  // namespace passes
}  // namespace velk
