#pragma once

#include "codegen/dispatchers/library_node_dispatcher.h"
#include "library_nodes/stdlib/trap_node.h"

namespace velk::stdlib {

// __builtin_trap();  The same builtin in every language, without a name prefix.
class TrapNodeDispatcher : public codegen::LibraryNodeDispatcher {
public:
    TrapNodeDispatcher(codegen::LanguageExtension& language_extension, const Function& function,
                       const data_flow::DataFlowGraph& data_flow_graph, const TrapNode& node);

    void dispatch_code(codegen::PrettyPrinter& main, codegen::PrettyPrinter& globals,
                       codegen::CodeSnippetFactory& snippets) override;
};

} // namespace velk::stdlib
