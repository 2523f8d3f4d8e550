#include "codegen/dispatchers/while_dispatcher.h"

#include <ostream>

#include "codegen/dispatchers/sequence_dispatcher.h"

namespace velk::codegen {

WhileDispatcher::WhileDispatcher(LanguageExtension& language_extension, StructuredVELK& function,
                                 analysis::AnalysisManager& analysis_manager,
                                 structured_control_flow::While& node,
                                 InstrumentationPlan& instrumentation_plan,
                                 ArgCapturePlan& arg_capture_plan)
    : NodeDispatcher(language_extension, function, analysis_manager, node, instrumentation_plan,
                     arg_capture_plan),
      while_(node) {}

void WhileDispatcher::dispatch_node(PrettyPrinter& main, PrettyPrinter& globals,
                                    CodeSnippetFactory& snippets) {
    main << "while (1)" << std::endl;
    main << "{" << std::endl;
    main.setIndent(main.indent() + 4);
    SequenceDispatcher body(language_extension_, function_, analysis_manager_, while_.root(),
                            instrumentation_plan_, arg_capture_plan_);
    body.dispatch(main, globals, snippets);
    main.setIndent(main.indent() - 4);
    main << "}" << std::endl;
}

// The loop summary of the nest is not known to the generator; the region is reported without it.
InstrumentationInfo WhileDispatcher::instrumentation_info() const {
    return InstrumentationInfo(while_.element_id(), ElementType_While, TargetType_SEQUENTIAL,
                               analysis::LoopInfo{}, {});
}

} // namespace velk::codegen
