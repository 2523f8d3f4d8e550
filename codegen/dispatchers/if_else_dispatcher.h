#pragma once

#include "codegen/dispatchers/node_dispatcher.h"
#include "ir/structured_control_flow/if_else.h"

namespace velk::codegen {

// An if / else-if chain, every case with its own condition; no plain else.
class IfElseDispatcher : public NodeDispatcher {
public:
    IfElseDispatcher(LanguageExtension& language_extension, StructuredVELK& function,
                     analysis::AnalysisManager& analysis_manager,
                     structured_control_flow::IfElse& node,
                     InstrumentationPlan& instrumentation_plan, ArgCapturePlan& arg_capture_plan);

    void dispatch_node(PrettyPrinter& main, PrettyPrinter& globals,
                       CodeSnippetFactory& snippets) override;

private:
    structured_control_flow::IfElse& if_else_;
};

} // namespace velk::codegen
