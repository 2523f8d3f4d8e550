#include "codegen/dispatchers/block_dispatcher.h"

#include "codegen/dispatchers/data_flow_dispatcher.h"
#include "ir/structured_velk.h"

namespace velk::codegen {

BlockDispatcher::BlockDispatcher(LanguageExtension& language_extension, StructuredVELK& function,
                                 analysis::AnalysisManager& analysis_manager,
                                 structured_control_flow::Block& node,
                                 InstrumentationPlan& instrumentation_plan,
                                 ArgCapturePlan& arg_capture_plan)
    : NodeDispatcher(language_extension, function, analysis_manager, node, instrumentation_plan,
                     arg_capture_plan),
      block_(node) {}

void BlockDispatcher::dispatch_node(PrettyPrinter& main, PrettyPrinter& globals,
                                    CodeSnippetFactory& snippets) {
    const data_flow::DataFlowGraph& graph = block_.dataflow();
    if (graph.nodes().begin() == graph.nodes().end()) return;
    DataFlowDispatcher dispatcher(language_extension_, function_, graph, instrumentation_plan_);
    dispatcher.dispatch(main, globals, snippets);
}

} // namespace velk::codegen
