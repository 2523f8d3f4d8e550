/*
 * Writes a structured loop as a C-style for statement whose braced body comes from a
 * SequenceDispatcher run over the loop's root. ForDispatcher adds no text of its own: it passes
 * its node and the shared plans to emit_for_loop, and describes the same loop as an instrumented
 * region through loop_region_info.
 */
#include "codegen/dispatchers/for_dispatcher.h"

#include <ostream>

#include "codegen/dispatchers/loop_region_info.h"
#include "codegen/dispatchers/sequence_dispatcher.h"
#include "codegen/language_extensions/printable_name.h"

namespace velk::codegen {

void emit_for_loop(structured_control_flow::StructuredLoop& loop, PrettyPrinter& main,
                   PrettyPrinter& globals, CodeSnippetFactory& snippets,
                   LanguageExtension& language_extension, StructuredVELK& function,
                   analysis::AnalysisManager& analysis_manager,
                   InstrumentationPlan& instrumentation_plan, ArgCapturePlan& arg_capture_plan) {
    // The induction variable is written by its plain name, so it is checked like every name.
    const std::string& indvar = loop.indvar()->get_name();
    check_printable_name(indvar);
    // The head assigns the variable without declaring it, so its declaration must come from
    // elsewhere in the generated code. Init 0, condition i < N and update i + 1 give the form
    // for(i = 0;i < N;i = i + 1).
    main << "for(" << indvar << " = " << language_extension.expression(loop.init()) << ";"
         << language_extension.expression(loop.condition()) << ";" << indvar << " = "
         << language_extension.expression(loop.update()) << ")" << std::endl;
    main << "{" << std::endl;
    // The step is relative, so nesting adds up: a loop at indent 8 writes its body at 12 and its
    // closing brace at 8 again.
    main.setIndent(main.indent() + 4);
    SequenceDispatcher body(language_extension, function, analysis_manager, loop.root(),
                            instrumentation_plan, arg_capture_plan);
    body.dispatch(main, globals, snippets);
    main.setIndent(main.indent() - 4);
    main << "}" << std::endl;
}

void ForDispatcher::dispatch_node(PrettyPrinter& main, PrettyPrinter& globals,
                                  CodeSnippetFactory& snippets) {
    emit_for_loop(node(), main, globals, snippets, language_extension_, function_,
                  analysis_manager_, instrumentation_plan_, arg_capture_plan_);
}

InstrumentationInfo ForDispatcher::instrumentation_info() const {
    return loop_region_info(node(), ElementType_For, TargetType_SEQUENTIAL, analysis_manager_,
                            language_extension_, /*with_flop=*/true);
}

} // namespace velk::codegen
