#pragma once

#include "codegen/dispatchers/node_dispatcher.h"
#include "ir/structured_control_flow/while.h"

namespace velk::codegen {

// An endless loop, left through a break or a return in its body.
class WhileDispatcher : public NodeDispatcher {
public:
    WhileDispatcher(LanguageExtension& language_extension, StructuredVELK& function,
                    analysis::AnalysisManager& analysis_manager,
                    structured_control_flow::While& node, InstrumentationPlan& instrumentation_plan,
                    ArgCapturePlan& arg_capture_plan);

    void dispatch_node(PrettyPrinter& main, PrettyPrinter& globals,
                       CodeSnippetFactory& snippets) override;

    InstrumentationInfo instrumentation_info() const override;

private:
    structured_control_flow::While& while_;
};

} // namespace velk::codegen
