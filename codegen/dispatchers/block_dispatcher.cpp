/*
 * Hands a block's data-flow graph to a DataFlowDispatcher made for this one call, which writes
 * into the same printers and snippets.
 */
#include "codegen/dispatchers/block_dispatcher.h"

#include "codegen/dispatchers/data_flow_dispatcher.h"
#include "ir/structured_velk.h"

namespace velk::codegen {

void BlockDispatcher::dispatch_node(PrettyPrinter& main, PrettyPrinter& globals,
                                    CodeSnippetFactory& snippets) {
    const data_flow::DataFlowGraph& graph = node().dataflow();
    // Skips building a dispatcher when there is no node to write.
    if (graph.nodes().begin() == graph.nodes().end()) return;
    DataFlowDispatcher dispatcher(language_extension_, function_, graph, instrumentation_plan_);
    dispatcher.dispatch(main, globals, snippets);
}

} // namespace velk::codegen
