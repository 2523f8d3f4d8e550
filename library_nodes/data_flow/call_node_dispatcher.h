#pragma once

#include <string>

#include "codegen/dispatchers/library_node_dispatcher.h"
#include "library_nodes/data_flow/call_node.h"

namespace velk::data_flow {

// One call statement over the connector locals, "_ret = foo(a, b);" or "foo(a, b);" for a
// void node. A pointer callee is cast to a function-pointer type spelled from the memlets of
// "_ret" and of the inputs: "((double  (*)(int , double )) fp)(a, b)" in C, a reinterpret_cast
// in C++ and CUDA.
class CallNodeDispatcher : public codegen::LibraryNodeDispatcher {
public:
    CallNodeDispatcher(codegen::LanguageExtension& language_extension, const Function& function,
                       const DataFlowGraph& data_flow_graph, const CallNode& node);

    void dispatch_code(codegen::PrettyPrinter& main, codegen::PrettyPrinter& globals,
                       codegen::CodeSnippetFactory& snippets) override;
};

// The call line that call and invoke nodes share; `node_name` begins error messages. The
// callee name is checked before anything else, since it is written into the code as it stands.
void write_call(codegen::PrettyPrinter& main, const codegen::LanguageExtension& language_extension,
                const Function& function, const DataFlowGraph& graph, const LibraryNode& node,
                const std::string& node_name, const std::string& callee_name, bool is_void);

} // namespace velk::data_flow
