/*
 * Declares the emitter that writes a memmove node out as a C call.
 */
#pragma once

#include "codegen/dispatchers/library_node_dispatcher.h"
#include "library_nodes/stdlib/memmove_node.h"

namespace velk::stdlib {

// memmove(_dst, _src, count);
class MemmoveNodeDispatcher : public codegen::LibraryNodeDispatcher {
public:
    // The MemmoveNode parameter fixes the node kind at compile time, which dispatch_code() relies
    // on when it casts.
    MemmoveNodeDispatcher(codegen::LanguageExtension& language_extension, const Function& function,
                          const data_flow::DataFlowGraph& data_flow_graph, const MemmoveNode& node);

    void dispatch_code(codegen::PrettyPrinter& main, codegen::PrettyPrinter& globals,
                       codegen::CodeSnippetFactory& snippets) override;
};

} // namespace velk::stdlib
