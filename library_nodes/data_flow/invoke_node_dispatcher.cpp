/*
 * Wraps the line that write_call produces in a try block and records in the "_unwind" local
 * whether the call threw. The generated handler catches every C++ exception and does not rethrow
 * it, so the flag is what tells later code about the failure.
 */
#include "library_nodes/data_flow/invoke_node_dispatcher.h"

#include <ostream>

#include "library_nodes/data_flow/call_node_dispatcher.h"

namespace velk::data_flow {

InvokeNodeDispatcher::InvokeNodeDispatcher(codegen::LanguageExtension& language_extension,
                                           const Function& function,
                                           const DataFlowGraph& data_flow_graph,
                                           const InvokeNode& node)
    : LibraryNodeDispatcher(language_extension, function, data_flow_graph, node) {}

void InvokeNodeDispatcher::dispatch_code(codegen::PrettyPrinter& main, codegen::PrettyPrinter&,
                                         codegen::CodeSnippetFactory&) {
    const auto& node = static_cast<const InvokeNode&>(node_);
    const bool is_void = node.is_void(function_);
    // The frame declares a local only for an output that a memlet stores.
    if (!is_void) output_memlet(0);
    // The InvokeNode constructor leaves at least one output, so the subtraction cannot wrap.
    const std::size_t unwind = node.outputs().size() - 1;
    output_memlet(unwind);
    const std::string& flag = node.output(unwind);

    const int indent = main.indent();
    main << "try {" << std::endl;
    main.setIndent(indent + 4);
    write_call(main, language_extension_, function_, data_flow_graph_, node, "InvokeNode",
               node.callee_name(), is_void);
    // This assignment runs only when the call returned. After a throw the handler sets the flag
    // instead, and the assignment to _ret has not taken place.
    main << flag << " = false;" << std::endl;
    main.setIndent(indent);
    main << "} catch (...) {" << std::endl;
    main.setIndent(indent + 4);
    main << flag << " = true;" << std::endl;
    main.setIndent(indent);
    main << "}" << std::endl;
}

} // namespace velk::data_flow
