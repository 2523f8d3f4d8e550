#include "library_nodes/stdlib/memset_node_dispatcher.h"

#include <ostream>

namespace velk::stdlib {

MemsetNodeDispatcher::MemsetNodeDispatcher(codegen::LanguageExtension& language_extension,
                                           const Function& function,
                                           const data_flow::DataFlowGraph& data_flow_graph,
                                           const MemsetNode& node)
    : LibraryNodeDispatcher(language_extension, function, data_flow_graph, node) {}

void MemsetNodeDispatcher::dispatch_code(codegen::PrettyPrinter& main, codegen::PrettyPrinter&,
                                         codegen::CodeSnippetFactory&) {
    const auto& node = static_cast<const MemsetNode&>(node_);
    output_memlet(0); // the frame loads _ptr only when a memlet stores it
    main << language_extension_.externals_prefix() << "memset(" << node.output(0) << ", "
         << language_extension_.expression(node.value()) << ", "
         << language_extension_.expression(node.num()) << ");" << std::endl;
}

} // namespace velk::stdlib
