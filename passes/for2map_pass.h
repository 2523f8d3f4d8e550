#pragma once

// Turns a For whose iterations are independent into a sequential Map, which the schedulers may
// later run in parallel. Refused: a loop-carried read-write dependence, a write-write one or a
// moved pointer that is not iteration-private, a Break or Return that ends the loop early, and a
// header that reads what the body changes (for2map_pass_test: "ConvertedLoopsRunInAnyOrder").
// A scalar every iteration writes before reading it is the iteration's own, even when other
// loops use the same name, unless a value the body writes can be read after the loop (table
// cases "two nests sharing ..." and "a temporary read after the loop"). Accesses through a
// pointer are tested against what it may point into (analysis/alias_analysis.h): a loop that
// carries a value through a pointer copy stays a For (tests/passes/aliased_nests_test.cpp).

#include <memory>
#include <string>

#include "passes/pass.h"

namespace velk {
namespace analysis {
class DataDependencyAnalysis;
}
namespace structured_control_flow {
class For;
}

namespace passes {

class For2MapPass : public Pass {
public:
    For2MapPass();
    For2MapPass(For2MapPass&&) noexcept;
    For2MapPass& operator=(For2MapPass&&) noexcept;
    ~For2MapPass() override;

    std::string name() const override { return "For2Map"; }

    // Decides every loop before converting any; inner loops convert before outer ones.
    bool run_pass(builder::StructuredVELKBuilder& builder,
                  analysis::AnalysisManager& analysis_manager) override;

    // Whether the loop may become a Map. Reads the precise dependences of the last run, which
    // it builds itself when there has been none.
    bool can_be_applied(builder::StructuredVELKBuilder& builder,
                        analysis::AnalysisManager& analysis_manager,
                        structured_control_flow::For& loop);

    // The precise loop tables can_be_applied reads (run_loops: the reaching definitions between
    // loops are not built), made when there are none yet.
    analysis::DataDependencyAnalysis& dependencies(builder::StructuredVELKBuilder& builder,
                                                   analysis::AnalysisManager& analysis_manager);

private:
    // Built in precise mode, loop tables only, at the start of every run, outside the
    // manager's cache.
    std::unique_ptr<analysis::DataDependencyAnalysis> dependencies_;
};

}  // namespace passes
}  // namespace velk
