#pragma once

#include "codegen/dispatchers/node_dispatcher.h"
#include "ir/structured_control_flow/return.h"

namespace velk::codegen {

// A return: the frees of the managed containers, then the return statement.
class ReturnDispatcher : public NodeDispatcher {
public:
    ReturnDispatcher(LanguageExtension& language_extension, StructuredVELK& function,
                     analysis::AnalysisManager& analysis_manager,
                     structured_control_flow::Return& node,
                     InstrumentationPlan& instrumentation_plan, ArgCapturePlan& arg_capture_plan);

    void dispatch_node(PrettyPrinter& main, PrettyPrinter& globals,
                       CodeSnippetFactory& snippets) override;

private:
    structured_control_flow::Return& return_;
};

} // namespace velk::codegen
