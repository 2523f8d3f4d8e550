/*
 * Writes a memmove node as one C statement, putting a run-time test in front of the call when the
 * count is not known to be non-negative.
 */
#include "library_nodes/stdlib/memmove_node_dispatcher.h"

#include <ostream>

#include "library_nodes/stdlib/non_negative_count.h"

namespace velk::stdlib {

MemmoveNodeDispatcher::MemmoveNodeDispatcher(codegen::LanguageExtension& language_extension,
                                             const Function& function,
                                             const data_flow::DataFlowGraph& data_flow_graph,
                                             const MemmoveNode& node)
    : LibraryNodeDispatcher(language_extension, function, data_flow_graph, node) {}

void MemmoveNodeDispatcher::dispatch_code(codegen::PrettyPrinter& main, codegen::PrettyPrinter&,
                                          codegen::CodeSnippetFactory&) {
    // The constructor accepts only a MemmoveNode, which is why the unchecked cast holds.
    const auto& node = static_cast<const MemmoveNode&>(node_);
    output_memlet(0); // the frame loads _dst only when a memlet stores it
    // Count 16 gives a bare call; count n gives an if on n before it. The guard has no braces, so
    // the call must remain a single statement.
    main << run_time_guard(language_extension_, node.parameter_bounds())
         << language_extension_.externals_prefix() << "memmove(" << node.output(0) << ", "
         << node.input(0) << ", " << language_extension_.expression(node.count()) << ");"
         << std::endl;
}

} // namespace velk::stdlib
