/*
 * Declares the emitter that writes a memset node out as a C call.
 */
#pragma once

#include "codegen/dispatchers/library_node_dispatcher.h"
#include "library_nodes/stdlib/memset_node.h"

namespace velk::stdlib {

// memset(_ptr, value, num);
class MemsetNodeDispatcher : public codegen::LibraryNodeDispatcher {
public:
    // The MemsetNode parameter fixes the node kind at compile time, which dispatch_code() relies
    // on when it casts.
    MemsetNodeDispatcher(codegen::LanguageExtension& language_extension, const Function& function,
                         const data_flow::DataFlowGraph& data_flow_graph, const MemsetNode& node);

    void dispatch_code(codegen::PrettyPrinter& main, codegen::PrettyPrinter& globals,
                       codegen::CodeSnippetFactory& snippets) override;
};

} // namespace velk::stdlib
