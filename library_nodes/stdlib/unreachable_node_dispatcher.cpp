/*
 * Writes an unreachable node as a single builtin call.
 */
#include "library_nodes/stdlib/unreachable_node_dispatcher.h"

#include <ostream>

namespace velk::stdlib {

UnreachableNodeDispatcher::UnreachableNodeDispatcher(
    codegen::LanguageExtension& language_extension, const Function& function,
    const data_flow::DataFlowGraph& data_flow_graph, const UnreachableNode& node)
    : LibraryNodeDispatcher(language_extension, function, data_flow_graph, node) {}

void UnreachableNodeDispatcher::dispatch_code(codegen::PrettyPrinter& main, codegen::PrettyPrinter&,
                                              codegen::CodeSnippetFactory&) {
    // Unlike a trap this does not stop the program: the compiler may assume the point is never
    // reached, and reaching it is undefined behaviour.
    main << "__builtin_unreachable();" << std::endl;
}

} // namespace velk::stdlib
