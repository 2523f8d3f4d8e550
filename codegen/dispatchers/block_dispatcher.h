#pragma once

#include "codegen/dispatchers/node_dispatcher.h"
#include "ir/structured_control_flow/block.h"

namespace velk::codegen {

// A block: the code of its data-flow graph, nothing at all for an empty graph.
class BlockDispatcher : public NodeDispatcher {
public:
    BlockDispatcher(LanguageExtension& language_extension, StructuredVELK& function,
                    analysis::AnalysisManager& analysis_manager,
                    structured_control_flow::Block& node, InstrumentationPlan& instrumentation_plan,
                    ArgCapturePlan& arg_capture_plan);

    void dispatch_node(PrettyPrinter& main, PrettyPrinter& globals,
                       CodeSnippetFactory& snippets) override;

private:
    structured_control_flow::Block& block_;
};

} // namespace velk::codegen
