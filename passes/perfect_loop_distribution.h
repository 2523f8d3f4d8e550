#pragma once

// Makes loop nests perfectly nested: where the body of a For or Map holds a nested loop beside
// other children, loop distribution splits the leading child off into a Map of its own, one
// child per step, until the nested loop stands alone (or distribution refuses). Perfect nests
// are what loop interchange and stride minimisation can reorder.
//
// The steps are those of a walk that distributes the first loop that qualifies and starts
// again from the root, until none does. visit() takes the root's children in order and works
// out each one's steps on a copy of it alone (transformations/nests_alone.h), so a function of
// many nests costs each nest, not the function, per step; the function then gets the same
// steps, in the same order. A child no copy may be made of takes its steps on the function.
// Tests: tests/passes/perfect_loop_distribution_test.cpp; the results equal those of the walk
// on the whole function (tests/transformations/nests_alone_test.cpp).

#include <cstdint>
#include <optional>
#include <string>

#include "ir/structured_control_flow/visitor.h"
#include "passes/visitor_pass.h"

namespace velk {
namespace transformations {
class NestsAlone;
}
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

    // Every step of every child of the root; true when the function changed.
    bool visit() override;

private:
    // The first loop at or under node that qualifies, in the walk's order, distributed: its id.
    std::optional<std::uint64_t> distribute_first(structured_control_flow::ControlFlowNode& node);
    // The loop the last accepted step split.
    std::optional<std::uint64_t> distributed_;
    // Every step of one child of the root.
    bool perfect_nest(structured_control_flow::ControlFlowNode& nest,
                      const transformations::NestsAlone& alone);
};

}  // namespace normalization

template <>
inline std::string VisitorPass<normalization::PerfectLoopDistribution>::name() const {
    return "PerfectLoopDistribution";
}

}  // namespace passes
}  // namespace velk
