/*
 * Runs a list of passes in sweeps until one sweep changes nothing. The run forms share
 * run_to_fixed_point() and differ only in the callback that runs a single pass.
 */
#include "passes/pipeline.h"

#include <utility>

namespace velk {
namespace passes {

namespace {

// One fixed-point run over any builder form; run_once runs a pass once and reports whether
// it applied.
template <class RunOnce>
bool run_to_fixed_point(const std::vector<std::unique_ptr<Pass>>& passes, RunOnce run_once) {
    bool any = false;
    while (!passes.empty()) {
        // If A applies twice and B not at all, the calls are A, A, A, B, then A, B in a sweep that
        // changes nothing, and the result is true.
        bool swept = false;
        for (const auto& pass : passes) {
            while (run_once(*pass)) swept = true;
        }
        if (!swept) break;
        any = true;
    }
    return any;
}

}  // namespace

Pipeline::Pipeline(const std::string& name) : name_(name) {}

Pipeline::~Pipeline() {
    // The standard does not fix the order in which a vector destroys its elements, so each pass is
    // released explicitly.
    for (auto& pass : passes_) pass.reset();
}

void Pipeline::register_pass(std::unique_ptr<Pass> pass) { passes_.push_back(std::move(pass)); }

bool Pipeline::run(builder::VELKBuilder& builder) {
    return run_to_fixed_point(passes_, [&](Pass& pass) { return pass.run(builder, false); });
}

bool Pipeline::run(builder::StructuredVELKBuilder& builder,
                   analysis::AnalysisManager& analysis_manager) {
    return run_to_fixed_point(
        passes_, [&](Pass& pass) { return pass.run(builder, analysis_manager, false); });
}

bool Pipeline::run_observed(builder::StructuredVELKBuilder& builder,
                            analysis::AnalysisManager& analysis_manager,
                            const PassObserver& observer) {
    return run_to_fixed_point(passes_, [&](Pass& pass) {
        const bool applied = pass.run(builder, analysis_manager, false);
        // Comes before the result is returned, so the observer sees the function before another
        // pass can touch it.
        observer(pass, applied);
        return applied;
    });
}

}  // namespace passes
}  // namespace velk
