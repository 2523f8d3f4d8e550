/*
 * Prints the zeroed allocation as one assignment, built from the inside out: the call text first,
 * then the cast to the receiver's type, then the guard made from the node's bounds.
 */
#include "library_nodes/stdlib/calloc_node_dispatcher.h"

#include <ostream>

#include "library_nodes/stdlib/allocation_cast.h"
#include "library_nodes/stdlib/non_negative_count.h"

namespace velk::stdlib {

CallocNodeDispatcher::CallocNodeDispatcher(codegen::LanguageExtension& language_extension,
                                           const Function& function,
                                           const data_flow::DataFlowGraph& data_flow_graph,
                                           const CallocNode& node)
    : LibraryNodeDispatcher(language_extension, function, data_flow_graph, node) {}

void CallocNodeDispatcher::dispatch_code(codegen::PrettyPrinter& main, codegen::PrettyPrinter&,
                                         codegen::CodeSnippetFactory&) {
    const auto& node = static_cast<const CallocNode&>(node_);
    const types::IType& receiver = output_memlet(0).result_type(function_);
    // The count precedes the size, as in the C signature; both are rendered by the language
    // extension, and the function name carries its prefix for externals.
    const std::string call = language_extension_.externals_prefix() + "calloc(" +
                             language_extension_.expression(node.num()) + ", " +
                             language_extension_.expression(node.size()) + ")";
    // The guard gets the same bounds that validate checks, so a count undecided at validation is
    // covered by the same rule in the printed code.
    main << node.output(0) << " = "
         << guarded_allocation(language_extension_, node.parameter_bounds(),
                               cast_allocation(language_extension_, receiver, call))
         << ";" << std::endl;
}

} // namespace velk::stdlib
