#pragma once

#include "codegen/dispatchers/library_node_dispatcher.h"
#include "library_nodes/data_flow/barrier_local_node.h"

namespace velk::data_flow {

// "__syncthreads();" alone, without the braces and connector locals of the common frame, for
// the language extension answering "CUDA"; the C and C++ extensions, and any other, fail with
// std::runtime_error.
class BarrierLocalNodeDispatcher : public codegen::LibraryNodeDispatcher {
public:
    BarrierLocalNodeDispatcher(codegen::LanguageExtension& language_extension,
                               const Function& function, const DataFlowGraph& data_flow_graph,
                               const BarrierLocalNode& node);

    void dispatch(codegen::PrettyPrinter& main, codegen::PrettyPrinter& globals,
                  codegen::CodeSnippetFactory& snippets) override;
};

} // namespace velk::data_flow
