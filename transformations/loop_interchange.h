#pragma once

// Swaps two perfectly nested loops: the inner loop's header becomes the outer loop and the
// outer loop's header the inner loop, around the unchanged innermost body. Both loops are
// replaced by new ones (fresh element ids).
//
// Legal only when it keeps every dependence. Moving a Map inward always does (its iterations
// are independent); a For outside a Map is swapped only when the precise dependence analysis
// finds no dependence carried by the For (for i { map j { B[j][i] = B[j+1][i-1] } } must not
// become map j { for i }); two Fors are never swapped. Beyond dependences the body must not
// leave the nest early (Break of the inner loop, any Return), no header may re-read what the
// nest changes, and neither induction variable may be read after the nest, whose final values
// change. Tests: tests/transformations/loop_interchange_test.cpp.

#include <string>

#include "transformations/transformation.h"

namespace velk {
namespace structured_control_flow {
class StructuredLoop;
}

namespace transformations {

class LoopsById;

class LoopInterchange : public Transformation {
public:
    LoopInterchange(structured_control_flow::StructuredLoop& outer_loop,
                    structured_control_flow::StructuredLoop& inner_loop);

    std::string name() const override { return "LoopInterchange"; }
    bool can_be_applied(builder::StructuredVELKBuilder& builder,
                        analysis::AnalysisManager& analysis_manager) override;
    void apply(builder::StructuredVELKBuilder& builder,
               analysis::AnalysisManager& analysis_manager) override;

    // "LoopInterchange", "subgraph" -> "0" the outer loop, "1" the inner loop.
    void to_json(nlohmann::json& description) const override;
    // Refuses unknown ids and elements that are no loops with InvalidVELKException, checking
    // the outer id, the inner id, the outer element, the inner element in that order.
    static LoopInterchange from_json(builder::StructuredVELKBuilder& builder,
                                     const nlohmann::json& description,
                                     LoopsById* loops = nullptr);

    // Before apply both throw InvalidVELKException "Transformation has not been applied yet.".
    structured_control_flow::StructuredLoop& new_outer_loop() const;
    structured_control_flow::StructuredLoop& new_inner_loop() const;

    structured_control_flow::StructuredLoop& outer_loop() const { return outer_loop_; }

private:
    // The structural conditions: a perfect nest whose inner header does not read the outer
    // induction variable, with at least one Map.
    bool is_perfect_nest() const;

    structured_control_flow::StructuredLoop& outer_loop_;
    structured_control_flow::StructuredLoop& inner_loop_;
    bool applied_ = false;
    structured_control_flow::StructuredLoop* new_outer_loop_ = nullptr;
    structured_control_flow::StructuredLoop* new_inner_loop_ = nullptr;
};

}  // namespace transformations
}  // namespace velk
