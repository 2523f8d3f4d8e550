/*
 * Declares the emitter that writes an unreachable node out as a builtin call.
 */
#pragma once

#include "codegen/dispatchers/library_node_dispatcher.h"
#include "library_nodes/stdlib/unreachable_node.h"

namespace velk::stdlib {

// __builtin_unreachable();  The same builtin in every language, without a name prefix.
class UnreachableNodeDispatcher : public codegen::LibraryNodeDispatcher {
public:
    // Has the same parameter order as the other stdlib emitters, with the concrete node class
    // last.
    UnreachableNodeDispatcher(codegen::LanguageExtension& language_extension,
                              const Function& function,
                              const data_flow::DataFlowGraph& data_flow_graph,
                              const UnreachableNode& node);

    void dispatch_code(codegen::PrettyPrinter& main, codegen::PrettyPrinter& globals,
                       codegen::CodeSnippetFactory& snippets) override;
};

} // namespace velk::stdlib
