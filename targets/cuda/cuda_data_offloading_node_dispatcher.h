#pragma once

#include "codegen/dispatchers/library_node_dispatcher.h"

namespace velk::cuda {

// Writes a "CUDAOffloading" node as CUDA runtime calls over the connector locals: cudaMalloc
// of size bytes into the output, cudaMemcpy of the bytes from offset up to size between input
// and output (both moved by the offset), cudaFree of the input, in that order.
// Allocation and copy run only while no earlier device step of the call has failed; a free
// always runs, and a buffer whose allocation did not happen is null, so its free is harmless.
class CUDADataOffloadingNodeDispatcher : public codegen::LibraryNodeDispatcher {
public:
    CUDADataOffloadingNodeDispatcher(codegen::LanguageExtension& language_extension,
                                     const Function& function,
                                     const data_flow::DataFlowGraph& data_flow_graph,
                                     const data_flow::LibraryNode& node);

    // InvalidVELKException when a node that allocates or copies has no size.
    void dispatch_code(codegen::PrettyPrinter& main, codegen::PrettyPrinter& globals,
                       codegen::CodeSnippetFactory& snippets) override;

    // A copy is a "h2d_transfer" or "d2h_transfer" region on "CUDA" measuring "pcie_bytes";
    // a node without a copy has the default record.
    codegen::InstrumentationInfo instrumentation_info() const override;
};

}  // namespace velk::cuda
