#pragma once

#include "codegen/dispatchers/library_node_dispatcher.h"
#include "library_nodes/data_flow/invoke_node.h"

namespace velk::data_flow {

// The call line of a call node inside a try block that sets "_unwind":
//   try {
//       _ret = foo(a);
//       _unwind = false;
//   } catch (...) {
//       _unwind = true;
//   }
class InvokeNodeDispatcher : public codegen::LibraryNodeDispatcher {
public:
    InvokeNodeDispatcher(codegen::LanguageExtension& language_extension, const Function& function,
                         const DataFlowGraph& data_flow_graph, const InvokeNode& node);

    void dispatch_code(codegen::PrettyPrinter& main, codegen::PrettyPrinter& globals,
                       codegen::CodeSnippetFactory& snippets) override;
};

} // namespace velk::data_flow
