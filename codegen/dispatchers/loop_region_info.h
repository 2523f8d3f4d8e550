#pragma once

#include "codegen/instrumentation/instrumentation_info.h"
#include "codegen/language_extensions/language_extension.h"
#include "ir/string_enum.h"
#include "ir/structured_control_flow/control_flow_node.h"

namespace velk::analysis {
class AnalysisManager;
}

namespace velk::codegen {

// The description of a loop as a timed region: its element id, the given kind and target, the
// summary of its nest from the loop analysis and, with with_flop, the metric "flop" when the
// loop's operation count can be evaluated by generated code.
InstrumentationInfo loop_region_info(structured_control_flow::ControlFlowNode& loop,
                                     const StringEnum& element_type, const StringEnum& target_type,
                                     analysis::AnalysisManager& analysis_manager,
                                     LanguageExtension& language_extension, bool with_flop);

} // namespace velk::codegen
