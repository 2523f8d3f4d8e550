/*
 * Declares the code generator that turns a release node into a call statement.
 */
#pragma once

#include "codegen/dispatchers/library_node_dispatcher.h"
#include "library_nodes/stdlib/free_node.h"

namespace velk::stdlib {

// free(_ptr);
class FreeNodeDispatcher : public codegen::LibraryNodeDispatcher {
public:
    // Taking a FreeNode rather than the base type keeps other node kinds out at compile time.
    FreeNodeDispatcher(codegen::LanguageExtension& language_extension, const Function& function,
                       const data_flow::DataFlowGraph& data_flow_graph, const FreeNode& node);

    void dispatch_code(codegen::PrettyPrinter& main, codegen::PrettyPrinter& globals,
                       codegen::CodeSnippetFactory& snippets) override;
};

} // namespace velk::stdlib
