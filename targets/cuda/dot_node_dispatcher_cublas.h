#pragma once

#include "codegen/dispatchers/library_node_dispatcher.h"
#include "library_nodes/math/blas/dot_node.h"

namespace velk::cuda::blas {

// A dot node over host memory as a cuBLAS call (cublas<P>dot_64): x and y are copied into
// fresh device buffers of 1 + (n - 1) * |inc| elements each, the result lands in "__out" on
// the host, and the buffers and the handle are released again. A dot with n <= 0 is 0 and
// touches no device. Throws std::runtime_error "Invalid precision for CUBLAS DOT node" for a
// precision other than s and d.
class DotNodeDispatcher_CUBLASWithTransfers : public codegen::LibraryNodeDispatcher {
public:
    DotNodeDispatcher_CUBLASWithTransfers(codegen::LanguageExtension& language_extension,
                                          const Function& function,
                                          const data_flow::DataFlowGraph& data_flow_graph,
                                          const math::blas::DotNode& node);

    void dispatch_code(codegen::PrettyPrinter& main, codegen::PrettyPrinter& globals,
                       codegen::CodeSnippetFactory& snippets) override;
};

// The same call over operands already in device memory ("__x" and "__y" used in place).
class DotNodeDispatcher_CUBLASWithoutTransfers : public codegen::LibraryNodeDispatcher {
public:
    DotNodeDispatcher_CUBLASWithoutTransfers(codegen::LanguageExtension& language_extension,
                                             const Function& function,
                                             const data_flow::DataFlowGraph& data_flow_graph,
                                             const math::blas::DotNode& node);

    void dispatch_code(codegen::PrettyPrinter& main, codegen::PrettyPrinter& globals,
                       codegen::CodeSnippetFactory& snippets) override;
};

}  // namespace velk::cuda::blas
