#pragma once

#include "codegen/dispatchers/node_dispatcher.h"
#include "ir/structured_control_flow/continue.h"

namespace velk::codegen {

// A jump to the next iteration of the innermost loop.
class ContinueDispatcher : public NodeDispatcher {
public:
    ContinueDispatcher(LanguageExtension& language_extension, StructuredVELK& function,
                       analysis::AnalysisManager& analysis_manager,
                       structured_control_flow::Continue& node,
                       InstrumentationPlan& instrumentation_plan, ArgCapturePlan& arg_capture_plan);

    void dispatch_node(PrettyPrinter& main, PrettyPrinter& globals,
                       CodeSnippetFactory& snippets) override;

private:
    [[maybe_unused]] structured_control_flow::Continue& continue_;
};

} // namespace velk::codegen
