#pragma once

// Makes loop nests perfectly nested: where the body of a For or Map holds a nested loop beside
// other children, loop distribution splits the leading child off into a Map of its own, one
// child per run, until the nested loop stands alone (or distribution refuses). Perfect nests are
// what loop interchange and stride minimisation can reorder. The walk stops at the first loop
// it distributes; run as a pass in a pipeline it repeats until no loop qualifies.
// Tests: tests/passes/perfect_loop_distribution_test.cpp.

#include <string>

#include "ir/structured_control_flow/visitor.h"
#include "passes/visitor_pass.h"

namespace velk {
namespace passes {
namespace normalization {

class PerfectLoopDistribution : public visitor::StructuredVELKVisitor {
public:
    PerfectLoopDistribution(builder::StructuredVELKBuilder& builder,
                            analysis::AnalysisManager& analysis_manager);

    // Whether the body holds more than one child and its first child that is not a Block is a
    // loop, and loop distribution accepts the loop.
    bool can_be_applied(structured_control_flow::StructuredLoop& loop);
    void apply(structured_control_flow::StructuredLoop& loop);

    bool accept(structured_control_flow::For& loop) override;
    bool accept(structured_control_flow::Map& loop) override;
};

}  // namespace normalization

template <>
inline std::string VisitorPass<normalization::PerfectLoopDistribution>::name() const {
    return "PerfectLoopDistribution";
}

}  // namespace passes
}  // namespace velk
