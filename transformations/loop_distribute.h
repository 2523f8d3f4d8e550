#pragma once

// Splits the first child off a loop's body into a loop of its own: a new Map over a fresh
// induction variable (i0) with the same iteration space is placed right before the loop and
// takes child 0; the loop keeps the rest of its body. Perfect loop distribution peels bodies
// apart this way.
//
// Running child 0 for every iteration before the rest of the body is sound only when the
// precise dependence analysis finds no dependence carried by the loop on what child 0 uses,
// directly or through a pointer that may point into it (tests/passes/aliased_nests_test.cpp
// "read and written in two loops of the nest"), except write-write overlaps of containers
// private to child 0 (values_kept_inside.h); child 0
// takes no references and moves no pointers; nothing leaves the body early (a Break or Return
// would have stopped child 0 as well, a Continue in child 0 would have skipped the rest); and
// the loop header does not re-read what the body changes, since the new Map evaluates it first.
// Tests: tests/transformations/loop_distribute_test.cpp.

#include <string>

#include "transformations/transformation.h"

namespace velk {
namespace structured_control_flow {
class StructuredLoop;
}

namespace transformations {

class LoopsById;

class LoopDistribute : public Transformation {
public:
    explicit LoopDistribute(structured_control_flow::StructuredLoop& loop);

    std::string name() const override { return "LoopDistribute"; }
    bool can_be_applied(builder::StructuredVELKBuilder& builder,
                        analysis::AnalysisManager& analysis_manager) override;
    void apply(builder::StructuredVELKBuilder& builder,
               analysis::AnalysisManager& analysis_manager) override;

    // "LoopDistribute", "subgraph" -> "0" the loop. An unknown loop kind is refused with
    // std::runtime_error.
    void to_json(nlohmann::json& description) const override;
    static LoopDistribute from_json(builder::StructuredVELKBuilder& builder,
                                    const nlohmann::json& description,
                                    LoopsById* loops = nullptr);

    structured_control_flow::StructuredLoop& loop() const { return loop_; }

private:
    structured_control_flow::StructuredLoop& loop_;
};

}  // namespace transformations
}  // namespace velk
