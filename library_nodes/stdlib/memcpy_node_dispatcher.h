/*
 * Declares the emitter that writes a memcpy node out as a C call.
 */
#pragma once

#include "codegen/dispatchers/library_node_dispatcher.h"
#include "library_nodes/stdlib/memcpy_node.h"

namespace velk::stdlib {

// memcpy(_dst, _src, count);
class MemcpyNodeDispatcher : public codegen::LibraryNodeDispatcher {
public:
    // Takes a MemcpyNode rather than the base type, so a node of another kind cannot be passed in.
    MemcpyNodeDispatcher(codegen::LanguageExtension& language_extension, const Function& function,
                         const data_flow::DataFlowGraph& data_flow_graph, const MemcpyNode& node);

    void dispatch_code(codegen::PrettyPrinter& main, codegen::PrettyPrinter& globals,
                       codegen::CodeSnippetFactory& snippets) override;
};

} // namespace velk::stdlib
