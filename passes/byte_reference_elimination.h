#pragma once

// Replaces a pointer defined once as a byte offset into another container (c = &s[B] through a
// byte pointer) by that container at each use it dominates, advancing the use's first index by B
// over the used element's size. Uses the offset does not divide evenly, offsets beyond 64 bits,
// elements of size 0 and definitions through a dereference stay (byte_reference_elimination_test:
// "OffsetsThatDoNotDivideStay", "DereferenceIsNoByteOffset").

#include <string>

#include "passes/pass.h"

namespace velk {
namespace passes {

class ByteReferenceElimination : public Pass {
public:
    std::string name() const override { return "ByteReferenceElimination"; }

    bool run_pass(builder::StructuredVELKBuilder& builder,
                  analysis::AnalysisManager& analysis_manager) override;
};

}  // namespace passes
}  // namespace velk
