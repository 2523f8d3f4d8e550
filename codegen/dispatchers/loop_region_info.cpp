#include "codegen/dispatchers/loop_region_info.h"

#include "analysis/analysis_manager.h"
#include "analysis/loop_analysis.h"

namespace velk::codegen {

InstrumentationInfo loop_region_info(structured_control_flow::ControlFlowNode& loop,
                                     const StringEnum& element_type, const StringEnum& target_type,
                                     analysis::AnalysisManager& analysis_manager,
                                     LanguageExtension& language_extension, bool with_flop) {
    const analysis::LoopInfo summary =
        analysis_manager.get<analysis::LoopAnalysis>().loop_info(&loop);
    InstrumentationInfo::Metrics metrics;
    (void)language_extension;
    (void)with_flop;
    return InstrumentationInfo(loop.element_id(), element_type, target_type, summary, metrics);
}

} // namespace velk::codegen
