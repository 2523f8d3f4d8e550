#pragma once

#include "codegen/dispatchers/library_node_dispatcher.h"
#include "library_nodes/stdlib/calloc_node.h"

namespace velk::stdlib {

// _ret = calloc(num, size);  Cast to the type of _ret unless that is an opaque pointer.
class CallocNodeDispatcher : public codegen::LibraryNodeDispatcher {
public:
    CallocNodeDispatcher(codegen::LanguageExtension& language_extension, const Function& function,
                         const data_flow::DataFlowGraph& data_flow_graph, const CallocNode& node);

    void dispatch_code(codegen::PrettyPrinter& main, codegen::PrettyPrinter& globals,
                       codegen::CodeSnippetFactory& snippets) override;
};

} // namespace velk::stdlib
