/*
 * Gives metadata nodes an emitter that turns an attempt to generate code for one into an
 * exception.
 */
#include "library_nodes/data_flow/metadata_dispatcher.h"

#include <stdexcept>

namespace velk::data_flow {

MetadataDispatcher::MetadataDispatcher(codegen::LanguageExtension& language_extension,
                                       const Function& function,
                                       const DataFlowGraph& data_flow_graph,
                                       const MetadataNode& node)
    : LibraryNodeDispatcher(language_extension, function, data_flow_graph, node) {}

void MetadataDispatcher::dispatch(codegen::PrettyPrinter&, codegen::PrettyPrinter&,
                                  codegen::CodeSnippetFactory&) {
    // Thrown from dispatch itself, not from dispatch_code as in the invoke emitter, so neither
    // printer has been used by then.
    throw std::runtime_error("MetadataNode is not supported");
}

} // namespace velk::data_flow
