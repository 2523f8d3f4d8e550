#include "codegen/dispatchers/break_dispatcher.h"

#include <ostream>

namespace velk::codegen {

BreakDispatcher::BreakDispatcher(LanguageExtension& language_extension, StructuredVELK& function,
                                 analysis::AnalysisManager& analysis_manager,
                                 structured_control_flow::Break& node,
                                 InstrumentationPlan& instrumentation_plan,
                                 ArgCapturePlan& arg_capture_plan)
    : NodeDispatcher(language_extension, function, analysis_manager, node, instrumentation_plan,
                     arg_capture_plan),
      break_(node) {}

void BreakDispatcher::dispatch_node(PrettyPrinter& main, PrettyPrinter&, CodeSnippetFactory&) {
    main << "break;" << std::endl;
}

} // namespace velk::codegen
