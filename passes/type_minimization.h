#pragma once

// Drops a trunc_i32 marker from memlet indices and For conditions where the bounds in force
// prove its argument within [0, 2^31 - 1], so the truncation cannot change the value; any
// other marker stays (trunc_i32(2^31) does). Tests: tests/passes/type_minimization_test.cpp.

#include <string>

#include "ir/structured_control_flow/visitor.h"
#include "passes/visitor_pass.h"
#include "symbolic/assumptions.h"

namespace velk {
namespace passes {

class TypeMinimization : public visitor::NonStoppingStructuredVELKVisitor {
public:
    TypeMinimization(builder::StructuredVELKBuilder& builder,
                     analysis::AnalysisManager& analysis_manager);

    bool accept(structured_control_flow::Block& block) override;
    bool accept(structured_control_flow::For& loop) override;

    // Whether x provably lies in [0, 2147483647] under the assumptions.
    static bool is_safe_trunc(const symbolic::Expression& x,
                              const symbolic::AssumptionMap& assumptions);
};

template <>
inline std::string VisitorPass<TypeMinimization>::name() const {
    return "TypeMinimization";
}

}  // namespace passes
}  // namespace velk
