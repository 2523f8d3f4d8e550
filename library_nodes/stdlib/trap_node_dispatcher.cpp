/*
 * Writes a trap node as a single builtin call that stops the program when it is reached.
 */
#include "library_nodes/stdlib/trap_node_dispatcher.h"

#include <ostream>

namespace velk::stdlib {

TrapNodeDispatcher::TrapNodeDispatcher(codegen::LanguageExtension& language_extension,
                                       const Function& function,
                                       const data_flow::DataFlowGraph& data_flow_graph,
                                       const TrapNode& node)
    : LibraryNodeDispatcher(language_extension, function, data_flow_graph, node) {}

void TrapNodeDispatcher::dispatch_code(codegen::PrettyPrinter& main, codegen::PrettyPrinter&,
                                       codegen::CodeSnippetFactory&) {
    // No guard and no output_memlet() call: the node has neither bounds nor connectors to take
    // care of.
    main << "__builtin_trap();" << std::endl;
}

} // namespace velk::stdlib
