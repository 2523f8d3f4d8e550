#pragma once

#include "codegen/dispatchers/library_node_dispatcher.h"
#include "library_nodes/math/blas/dot_node.h"

namespace velk::math::blas {

// Emits a dot node of implementation type "BLAS" as one call of the CBLAS dot routine of its
// precision, over the connector locals of the common frame. Where n or an increment may lie
// beyond a C int, which the routine takes, the call runs only after a test of them, and a loop
// computes the sum otherwise, as BLAS defines it for every increment.
class DotNodeDispatcher_BLAS : public codegen::LibraryNodeDispatcher {
public:
    DotNodeDispatcher_BLAS(codegen::LanguageExtension& language_extension,
                           const Function& function,
                           const data_flow::DataFlowGraph& data_flow_graph, const DotNode& node);

    // Throws std::runtime_error "Invalid BLAS_Precision value" for a precision without a
    // routine (anything but h, s and d) after the opening brace.
    void dispatch_code(codegen::PrettyPrinter& main, codegen::PrettyPrinter& globals,
                       codegen::CodeSnippetFactory& snippets) override;
};

} // namespace velk::math::blas
