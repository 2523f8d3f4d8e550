#pragma once

#include "codegen/dispatchers/library_node_dispatcher.h"
#include "library_nodes/data_flow/metadata_node.h"

namespace velk::data_flow {

// A metadata node has no code: emitting one fails with std::runtime_error
// "MetadataNode is not supported" before anything is written.
class MetadataDispatcher : public codegen::LibraryNodeDispatcher {
public:
    MetadataDispatcher(codegen::LanguageExtension& language_extension, const Function& function,
                       const DataFlowGraph& data_flow_graph, const MetadataNode& node);

    void dispatch(codegen::PrettyPrinter& main, codegen::PrettyPrinter& globals,
                  codegen::CodeSnippetFactory& snippets) override;
};

} // namespace velk::data_flow
