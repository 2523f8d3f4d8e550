#include "codegen/dispatchers/continue_dispatcher.h"

#include <ostream>

namespace velk::codegen {

ContinueDispatcher::ContinueDispatcher(LanguageExtension& language_extension,
                                       StructuredVELK& function,
                                       analysis::AnalysisManager& analysis_manager,
                                       structured_control_flow::Continue& node,
                                       InstrumentationPlan& instrumentation_plan,
                                       ArgCapturePlan& arg_capture_plan)
    : NodeDispatcher(language_extension, function, analysis_manager, node, instrumentation_plan,
                     arg_capture_plan),
      continue_(node) {}

void ContinueDispatcher::dispatch_node(PrettyPrinter& main, PrettyPrinter&, CodeSnippetFactory&) {
    main << "continue;" << std::endl;
}

} // namespace velk::codegen
