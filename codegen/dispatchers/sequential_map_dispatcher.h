#pragma once

#include "codegen/dispatchers/node_dispatcher.h"
#include "ir/structured_control_flow/map.h"

namespace velk::codegen {

// A map of schedule type "SEQUENTIAL": an ordinary for loop under a comment line.
class SequentialMapDispatcher : public NodeDispatcher {
public:
    SequentialMapDispatcher(LanguageExtension& language_extension, StructuredVELK& function,
                            analysis::AnalysisManager& analysis_manager,
                            structured_control_flow::Map& node,
                            InstrumentationPlan& instrumentation_plan,
                            ArgCapturePlan& arg_capture_plan);

    void dispatch_node(PrettyPrinter& main, PrettyPrinter& globals,
                       CodeSnippetFactory& snippets) override;

    InstrumentationInfo instrumentation_info() const override;

private:
    structured_control_flow::Map& map_;
};

} // namespace velk::codegen
