#pragma once

#include "codegen/dispatchers/library_node_dispatcher.h"
#include "library_nodes/math/blas/gemm_node.h"

namespace velk::cuda::blas {

// A gemm node over host memory as a cuBLAS call: A, B and C are copied into fresh device
// buffers sized from their leading dimensions (the last column, or row for row-major, only as
// long as the matrix), C is copied back, and the buffers and the handle are released. Nothing
// runs when m or n is 0; with k = 0 only C travels and becomes beta * C. A leading dimension
// that may lie below max(1, extent), which cuBLAS refuses, is tested first, and host loops
// compute the product where it does (math/blas/gemm_loops.h). Throws
// std::runtime_error "Invalid precision for CUBLAS GEMM node" for a precision other than s
// and d.
class GEMMNodeDispatcher_CUBLASWithTransfers : public codegen::LibraryNodeDispatcher {
public:
    GEMMNodeDispatcher_CUBLASWithTransfers(codegen::LanguageExtension& language_extension,
                                           const Function& function,
                                           const data_flow::DataFlowGraph& data_flow_graph,
                                           const math::blas::GEMMNode& node);

    void dispatch_code(codegen::PrettyPrinter& main, codegen::PrettyPrinter& globals,
                       codegen::CodeSnippetFactory& snippets) override;
};

// The same call over matrices already in device memory ("__A", "__B" and "__C" in place). The
// host cannot compute over them, so a leading dimension cuBLAS refuses is reported as that
// call's failure (cuda_error_checking.h).
class GEMMNodeDispatcher_CUBLASWithoutTransfers : public codegen::LibraryNodeDispatcher {
public:
    GEMMNodeDispatcher_CUBLASWithoutTransfers(codegen::LanguageExtension& language_extension,
                                              const Function& function,
                                              const data_flow::DataFlowGraph& data_flow_graph,
                                              const math::blas::GEMMNode& node);

    void dispatch_code(codegen::PrettyPrinter& main, codegen::PrettyPrinter& globals,
                       codegen::CodeSnippetFactory& snippets) override;
};

}  // namespace velk::cuda::blas
