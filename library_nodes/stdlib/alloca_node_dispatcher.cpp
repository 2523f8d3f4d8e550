/*
 * Prints the allocation as a single assignment to the node's first output, with the symbolic size
 * rendered by the language extension.
 */
#include "library_nodes/stdlib/alloca_node_dispatcher.h"

#include <ostream>

namespace velk::stdlib {

AllocaNodeDispatcher::AllocaNodeDispatcher(codegen::LanguageExtension& language_extension,
                                           const Function& function,
                                           const data_flow::DataFlowGraph& data_flow_graph,
                                           const AllocaNode& node)
    : LibraryNodeDispatcher(language_extension, function, data_flow_graph, node) {}

void AllocaNodeDispatcher::dispatch_code(codegen::PrettyPrinter& main, codegen::PrettyPrinter&,
                                         codegen::CodeSnippetFactory&) {
    // The constructor accepts nothing but an AllocaNode, which is what makes this unchecked
    // downcast from the base reference valid.
    const auto& node = static_cast<const AllocaNode&>(node_);
    output_memlet(0); // the frame declares _ret only when a memlet stores it
    main << node.output(0) << " = " << "alloca(" << language_extension_.expression(node.size())
         << ")" << ";" << std::endl;
}

} // namespace velk::stdlib
