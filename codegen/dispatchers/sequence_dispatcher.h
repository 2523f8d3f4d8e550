#pragma once

#include "codegen/dispatchers/node_dispatcher.h"
#include "ir/structured_control_flow/sequence.h"

namespace velk::codegen {

// A sequence: each child one level deeper, each transition with assignments as a braced
// group of symbol assignments after its child.
class SequenceDispatcher : public NodeDispatcher {
public:
    SequenceDispatcher(LanguageExtension& language_extension, StructuredVELK& function,
                       analysis::AnalysisManager& analysis_manager,
                       structured_control_flow::Sequence& node,
                       InstrumentationPlan& instrumentation_plan, ArgCapturePlan& arg_capture_plan);

    void dispatch_node(PrettyPrinter& main, PrettyPrinter& globals,
                       CodeSnippetFactory& snippets) override;

private:
    structured_control_flow::Sequence& sequence_;
};

} // namespace velk::codegen
