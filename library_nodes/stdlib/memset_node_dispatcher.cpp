/*
 * Writes a memset node as one C statement, guarded by a run-time test when the byte count is not
 * known to be non-negative.
 */
#include "library_nodes/stdlib/memset_node_dispatcher.h"

#include <ostream>

#include "library_nodes/stdlib/non_negative_count.h"

namespace velk::stdlib {

MemsetNodeDispatcher::MemsetNodeDispatcher(codegen::LanguageExtension& language_extension,
                                           const Function& function,
                                           const data_flow::DataFlowGraph& data_flow_graph,
                                           const MemsetNode& node)
    : LibraryNodeDispatcher(language_extension, function, data_flow_graph, node) {}

void MemsetNodeDispatcher::dispatch_code(codegen::PrettyPrinter& main, codegen::PrettyPrinter&,
                                         codegen::CodeSnippetFactory&) {
    // The constructor takes a MemsetNode, so the kind is already settled here.
    const auto& node = static_cast<const MemsetNode&>(node_);
    output_memlet(0); // the frame loads _ptr only when a memlet stores it
    // The test covers num alone. For num = n and value = 0 the result is an if on n followed by
    // memset(_ptr, 0, n), all one statement.
    main << run_time_guard(language_extension_, node.parameter_bounds())
         << language_extension_.externals_prefix() << "memset(" << node.output(0) << ", "
         << language_extension_.expression(node.value()) << ", "
         << language_extension_.expression(node.num()) << ");" << std::endl;
}

} // namespace velk::stdlib
