/*
 * Prints the release of a heap block as one call statement on the node's input connector.
 */
#include "library_nodes/stdlib/free_node_dispatcher.h"

#include <ostream>

namespace velk::stdlib {

FreeNodeDispatcher::FreeNodeDispatcher(codegen::LanguageExtension& language_extension,
                                       const Function& function,
                                       const data_flow::DataFlowGraph& data_flow_graph,
                                       const FreeNode& node)
    : LibraryNodeDispatcher(language_extension, function, data_flow_graph, node) {}

void FreeNodeDispatcher::dispatch_code(codegen::PrettyPrinter& main, codegen::PrettyPrinter&,
                                       codegen::CodeSnippetFactory&) {
    // Index 0 is "_ptr", the single input the node declares. C defines free on a null pointer as
    // doing nothing, so the call needs no test around it.
    main << language_extension_.externals_prefix() << "free(" << node_.input(0) << ");"
         << std::endl;
}

} // namespace velk::stdlib
