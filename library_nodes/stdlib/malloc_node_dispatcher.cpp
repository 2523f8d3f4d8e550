/*
 * Prints a heap allocation as one assignment to the node's output. The call text is built first,
 * then cast to the type of the receiving local, and the result is passed with the node's bounds
 * through the shared guard.
 */
#include "library_nodes/stdlib/malloc_node_dispatcher.h"

#include <ostream>

#include "library_nodes/stdlib/non_negative_count.h"

namespace velk::stdlib {

MallocNodeDispatcher::MallocNodeDispatcher(codegen::LanguageExtension& language_extension,
                                           const Function& function,
                                           const data_flow::DataFlowGraph& data_flow_graph,
                                           const MallocNode& node)
    : LibraryNodeDispatcher(language_extension, function, data_flow_graph, node) {}

void MallocNodeDispatcher::dispatch_code(codegen::PrettyPrinter& main, codegen::PrettyPrinter&,
                                         codegen::CodeSnippetFactory&) {
    const auto& node = static_cast<const MallocNode&>(node_);
    // The type of the local, which the memlet's base type is whenever the block is stored
    // into a pointer container as a whole.
    const types::IType& receiver = output_memlet(0).result_type(function_);
    // The size is an expression over the function's symbols, so the printed argument is evaluated
    // when the generated code runs.
    const std::string call = language_extension_.externals_prefix() + "malloc(" +
                             language_extension_.expression(node.size()) + ")";
    // The cast sits inside the guard and has its own parentheses, so it stays one operand whatever
    // text the guard puts around it.
    main << node.output(0) << " = "
         << guarded_allocation(language_extension_, node.parameter_bounds(),
                               "(" + language_extension_.type_cast(call, receiver) + ")")
         << ";" << std::endl;
}

} // namespace velk::stdlib
