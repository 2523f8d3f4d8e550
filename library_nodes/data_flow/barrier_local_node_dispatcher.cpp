/*
 * Writes the barrier statement straight into the main stream, once the language extension's name
 * has been tested.
 */
#include "library_nodes/data_flow/barrier_local_node_dispatcher.h"

#include <ostream>
#include <stdexcept>

namespace velk::data_flow {

BarrierLocalNodeDispatcher::BarrierLocalNodeDispatcher(
    codegen::LanguageExtension& language_extension, const Function& function,
    const DataFlowGraph& data_flow_graph, const BarrierLocalNode& node)
    : LibraryNodeDispatcher(language_extension, function, data_flow_graph, node) {}

void BarrierLocalNodeDispatcher::dispatch(codegen::PrettyPrinter& main, codegen::PrettyPrinter&,
                                          codegen::CodeSnippetFactory&) {
    const std::string language = language_extension_.language();
    // C and C++ are refused apart from other languages so that the message can name the language
    // and point to CUDA. Both refusals come before the first write, so a failed call leaves main
    // as it was.
    if (language == "C" || language == "C++") {
        throw std::runtime_error("ThreadBarrierDispatcher is not supported for " + language +
                                 " language extension. Use CUDA language extension instead.");
    }
    if (language != "CUDA") {
        throw std::runtime_error("Unsupported language extension for ThreadBarrierDispatcher");
    }
    main << "__syncthreads();" << std::endl;
}

} // namespace velk::data_flow
