#pragma once

#include "codegen/dispatchers/node_dispatcher.h"
#include "ir/structured_control_flow/break.h"

namespace velk::codegen {

// A break out of the innermost loop.
class BreakDispatcher : public NodeDispatcher {
public:
    BreakDispatcher(LanguageExtension& language_extension, StructuredVELK& function,
                    analysis::AnalysisManager& analysis_manager,
                    structured_control_flow::Break& node, InstrumentationPlan& instrumentation_plan,
                    ArgCapturePlan& arg_capture_plan);

    void dispatch_node(PrettyPrinter& main, PrettyPrinter& globals,
                       CodeSnippetFactory& snippets) override;

private:
    [[maybe_unused]] structured_control_flow::Break& break_;
};

} // namespace velk::codegen
