#include "codegen/dispatchers/if_else_dispatcher.h"

#include <ostream>

#include "codegen/dispatchers/sequence_dispatcher.h"

namespace velk::codegen {

IfElseDispatcher::IfElseDispatcher(LanguageExtension& language_extension, StructuredVELK& function,
                                   analysis::AnalysisManager& analysis_manager,
                                   structured_control_flow::IfElse& node,
                                   InstrumentationPlan& instrumentation_plan,
                                   ArgCapturePlan& arg_capture_plan)
    : NodeDispatcher(language_extension, function, analysis_manager, node, instrumentation_plan,
                     arg_capture_plan),
      if_else_(node) {}

void IfElseDispatcher::dispatch_node(PrettyPrinter& main, PrettyPrinter& globals,
                                     CodeSnippetFactory& snippets) {
    for (std::size_t i = 0; i < if_else_.size(); ++i) {
        auto [branch, condition] = if_else_.at(i);
        main << (i == 0 ? "if" : "else if") << "(" << language_extension_.expression(condition)
             << ")" << std::endl;
        main << "{" << std::endl;
        main.setIndent(main.indent() + 4);
        SequenceDispatcher body(language_extension_, function_, analysis_manager_, branch,
                                instrumentation_plan_, arg_capture_plan_);
        body.dispatch(main, globals, snippets);
        main.setIndent(main.indent() - 4);
        main << "}" << std::endl;
    }
}

} // namespace velk::codegen
