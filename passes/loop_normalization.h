#pragma once

// Brings For loops into the shape later analyses read: a condition rebuilt from its simplified
// normal form, upper bounds as i < e (not i != e or a max with the init), and, where the
// induction variable only indexes memory, a start at 0 counting upward. A value of the variable
// read after the loop is restored ("ShiftedLoopKeepsTheFinalValue", "ReversedLoopKeepsItsBounds").

#include <string>

#include "ir/structured_control_flow/visitor.h"
#include "passes/visitor_pass.h"

namespace velk {
namespace passes {

class LoopNormalization : public visitor::NonStoppingStructuredVELKVisitor {
public:
    LoopNormalization(builder::StructuredVELKBuilder& builder,
                      analysis::AnalysisManager& analysis_manager);

    bool accept(structured_control_flow::For& loop) override;
};

template <>
inline std::string VisitorPass<LoopNormalization>::name() const {
    return "LoopNormalization";
}

}  // namespace passes
}  // namespace velk
