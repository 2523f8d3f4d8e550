#pragma once

#include "symbolic/assumptions.h"

namespace velk {

class StructuredVELK;

namespace analysis {

class AnalysisManager;

// A fact about one function, computed once by its manager and kept until the manager is
// told the function changed. Each kind exposes its own queries.
class Analysis {
public:
    Analysis(const Analysis&) = delete;
    Analysis& operator=(const Analysis&) = delete;

    // Computes the analysis; may ask the manager for the analyses it builds on. Called by
    // the manager only, once per object.
    virtual void run(AnalysisManager& analysis_manager) = 0;
    virtual ~Analysis() = default;

protected:
    explicit Analysis(StructuredVELK& function) : function_(function) {}

    // The manager hands its extra assumptions over before run.
    friend class AnalysisManager;

    StructuredVELK& function_;
    symbolic::AssumptionMap additional_assumptions_;
};

}  // namespace analysis
}  // namespace velk
