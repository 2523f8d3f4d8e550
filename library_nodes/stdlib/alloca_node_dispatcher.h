#pragma once

#include "codegen/dispatchers/library_node_dispatcher.h"
#include "library_nodes/stdlib/alloca_node.h"

namespace velk::stdlib {

// _ret = alloca(size);  Cast to the type of _ret unless that is an opaque pointer; the
// builtin takes no name prefix.
class AllocaNodeDispatcher : public codegen::LibraryNodeDispatcher {
public:
    AllocaNodeDispatcher(codegen::LanguageExtension& language_extension, const Function& function,
                         const data_flow::DataFlowGraph& data_flow_graph, const AllocaNode& node);

    void dispatch_code(codegen::PrettyPrinter& main, codegen::PrettyPrinter& globals,
                       codegen::CodeSnippetFactory& snippets) override;
};

} // namespace velk::stdlib
