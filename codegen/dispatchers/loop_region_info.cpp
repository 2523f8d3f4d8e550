/*
 * Builds the instrumentation record of a loop by combining its loop-analysis summary with an
 * optional operation count.
 */
#include "codegen/dispatchers/loop_region_info.h"

#include "analysis/analysis_manager.h"
#include "analysis/flop_analysis.h"
#include "analysis/loop_analysis.h"

namespace velk::codegen {

InstrumentationInfo loop_region_info(structured_control_flow::ControlFlowNode& loop,
                                     const StringEnum& element_type, const StringEnum& target_type,
                                     analysis::AnalysisManager& analysis_manager,
                                     LanguageExtension& language_extension, bool with_flop) {
    const analysis::LoopInfo summary =
        analysis_manager.get<analysis::LoopAnalysis>().loop_info(&loop);
    InstrumentationInfo::Metrics metrics;
    // The flop analysis is requested only on demand; otherwise the metrics stay empty.
    if (with_flop) {
        // Only a count generated code can evaluate is reported; an unknown one is no error.
        const symbolic::Expression count = analysis::FlopAnalysis::get_if_valid_for_codegen(
            analysis_manager.get<analysis::FlopAnalysis>().get(&loop));
        // The metric is stored as source text, not as a number: a count of 2 * N stays an
        // expression in N. A null count adds no entry.
        if (!count.is_null()) metrics.emplace("flop", language_extension.expression(count));
    }
    return InstrumentationInfo(loop.element_id(), element_type, target_type, summary, metrics);
}

} // namespace velk::codegen
