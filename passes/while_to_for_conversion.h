#pragma once

// Turns a rotated counting While (body, then "if c continue else break" last) into a For over
// its counter. A For tests first where the While ran its body once, so only a loop that a guard
// on its first test encloses converts, and only a counter written once on every path
// (while_to_for_conversion_test: "UnguardedLoopStaysAWhile", "CounterInABranchStaysAWhile").

#include <string>

#include "passes/pass.h"

namespace velk {
namespace structured_control_flow {
class Sequence;
class While;
}  // namespace structured_control_flow

namespace passes {

class WhileToForConversion : public Pass {
public:
    std::string name() const override { return "WhileToForConversion"; }

    // Converts every qualifying While, outer loops before the loops nested in them.
    bool run_pass(builder::StructuredVELKBuilder& builder,
                  analysis::AnalysisManager& analysis_manager) override;

    // Whether the loop has the counting shape, its counter is written exactly once in every
    // iteration and its condition holds on entry. Changes nothing.
    bool can_be_applied(builder::StructuredVELKBuilder& builder,
                        analysis::AnalysisManager& analysis_manager,
                        structured_control_flow::While& loop);

    // Replaces the loop, a child of parent, by the For; can_be_applied must have answered true.
    void apply(builder::StructuredVELKBuilder& builder, analysis::AnalysisManager& analysis_manager,
               structured_control_flow::Sequence& parent, structured_control_flow::While& loop);
};

}  // namespace passes
}  // namespace velk
