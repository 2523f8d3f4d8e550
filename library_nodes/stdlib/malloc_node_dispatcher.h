#pragma once

#include "codegen/dispatchers/library_node_dispatcher.h"
#include "library_nodes/stdlib/malloc_node.h"

namespace velk::stdlib {

// _ret = (<cast of malloc(size) to the type of _ret>);
// The cast gives the untyped block the receiving container's pointer type.
class MallocNodeDispatcher : public codegen::LibraryNodeDispatcher {
public:
    MallocNodeDispatcher(codegen::LanguageExtension& language_extension, const Function& function,
                         const data_flow::DataFlowGraph& data_flow_graph, const MallocNode& node);

    void dispatch_code(codegen::PrettyPrinter& main, codegen::PrettyPrinter& globals,
                       codegen::CodeSnippetFactory& snippets) override;
};

} // namespace velk::stdlib
