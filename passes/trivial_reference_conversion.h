#pragma once

// Gives a reference taking the address of element 0 through a pointer-to-pointer base type a
// byte-pointer base type instead: the address stays, and the reference then has the byte form
// that ByteReferenceElimination takes apart. Another index or base type, or a typed pointer
// that cannot store a byte pointer, is left alone (trivial_reference_conversion_test).

#include <string>

#include "ir/structured_control_flow/visitor.h"
#include "passes/visitor_pass.h"

namespace velk {
namespace passes {

class TrivialReferenceConversion : public visitor::NonStoppingStructuredVELKVisitor {
public:
    TrivialReferenceConversion(builder::StructuredVELKBuilder& builder,
                               analysis::AnalysisManager& analysis_manager);

    bool accept(structured_control_flow::Block& block) override;
};

template <>
inline std::string VisitorPass<TrivialReferenceConversion>::name() const {
    return "TrivialReferenceConversion";
}

}  // namespace passes
}  // namespace velk
