#pragma once

#include "codegen/dispatchers/node_dispatcher.h"
#include "ir/structured_control_flow/for.h"

namespace velk::codegen {

// A for loop over the induction variable.
class ForDispatcher : public NodeDispatcherOf<structured_control_flow::For> {
public:
    using NodeDispatcherOf::NodeDispatcherOf;

    void dispatch_node(PrettyPrinter& main, PrettyPrinter& globals,
                       CodeSnippetFactory& snippets) override;

    InstrumentationInfo instrumentation_info() const override;
};

// for(i = init;condition;i = update) and the braced body. Shared with the sequential map, whose
// loop is written the same way.
void emit_for_loop(structured_control_flow::StructuredLoop& loop, PrettyPrinter& main,
                   PrettyPrinter& globals, CodeSnippetFactory& snippets,
                   LanguageExtension& language_extension, StructuredVELK& function,
                   analysis::AnalysisManager& analysis_manager,
                   InstrumentationPlan& instrumentation_plan, ArgCapturePlan& arg_capture_plan);

} // namespace velk::codegen
