/*
 * Writes the runtime calls for one offloading node in the order allocate, copy, free, each part
 * only if the node asks for it. The parts share one status local and find their buffers by
 * connector position, which works because each kind of node has at most one input and one output.
 * The instrumentation record reports the same byte count expression that the generated copy uses.
 */
#include "targets/cuda/cuda_data_offloading_node_dispatcher.h"

#include <ostream>
#include <string>

#include "ir/exceptions.h"
#include "targets/cuda/cuda_data_offloading_node.h"
#include "targets/cuda/cuda_error_checking.h"

namespace velk::cuda {

CUDADataOffloadingNodeDispatcher::CUDADataOffloadingNodeDispatcher(
    codegen::LanguageExtension& language_extension, const Function& function,
    const data_flow::DataFlowGraph& data_flow_graph, const data_flow::LibraryNode& node)
    : LibraryNodeDispatcher(language_extension, function, data_flow_graph, node) {}

void CUDADataOffloadingNodeDispatcher::dispatch_code(codegen::PrettyPrinter& main,
                                                     codegen::PrettyPrinter& globals,
                                                     codegen::CodeSnippetFactory&) {
    const auto& node = static_cast<const CUDADataOffloadingNode&>(node_);
    const codegen::LanguageExtension& ext = language_extension_;
    // Checked before anything is written, so a refused node leaves both streams untouched. A free
    // alone passes without a size.
    if ((node.is_alloc() || node.has_transfer()) && node.size().is_null()) {
        throw InvalidVELKException(
            "DataOffloadingNode: A node that allocates or copies needs a size");
    }
    cuda_status_support(globals, ext);

    const std::string status = kRuntimeStatus;
    // Declared ahead of the steps because the free, which is written outside them, assigns it too.
    main << "cudaError_t " << status << ";" << std::endl;
    if (node.is_alloc()) {
        // This is "_ret" for an allocation alone and "_dst" when the node also copies, so the copy
        // below fills the buffer allocated here.
        const std::string& buffer = node.output(0);
        // A skipped or failed allocation leaves a null buffer, which the later free skips.
        main << buffer << " = nullptr;" << std::endl;
        open_cuda_step(main);
        main << status << " = cudaMalloc(&" << buffer << ", " << ext.expression(node.size())
             << ");" << std::endl;
        main << "if (" << status << " != cudaSuccess) " << buffer << " = nullptr;" << std::endl;
        cuda_error_checking(main, ext, status);
        close_cuda_step(main);
    }
    if (node.has_transfer()) {
        // Both sides are moved by the offset in bytes; the buffer holds size bytes, so the
        // device address stays inside its allocation.
        std::string to = node.output(0), from = node.input(0);
        // The cast to char * makes the shift count bytes whatever the pointer's type: an offset of
        // 16 turns "_dst" into "(char *)_dst + (16)". The test is structural, so a symbolic offset
        // is written out even if it turns out to be 0 at run time.
        if (!symbolic::eq(node.offset(), symbolic::zero())) {
            const std::string shift = " + (" + ext.expression(node.offset()) + ")";
            to = "(char *)" + to + shift;
            from = "(char *)" + from + shift;
        }
        open_cuda_step(main);
        main << status << " = cudaMemcpy(" << to << ", " << from << ", "
             << ext.expression(node.copy_size()) << ", "
             << (node.is_h2d() ? "cudaMemcpyHostToDevice" : "cudaMemcpyDeviceToHost") << ");"
             << std::endl;
        cuda_error_checking(main, ext, status);
        close_cuda_step(main);
    }
    // Last, because after a copy from the device input(0) is the buffer just read. No step is
    // opened around it, so it also runs after a failure.
    if (node.is_free()) {
        main << status << " = cudaFree(" << node.input(0) << ");" << std::endl;
        cuda_error_checking(main, ext, status);
    }
}

codegen::InstrumentationInfo CUDADataOffloadingNodeDispatcher::instrumentation_info() const {
    const auto& node = static_cast<const CUDADataOffloadingNode&>(node_);
    // Without a size there is no byte count to report, so such a copy falls back to the default
    // record; dispatch_code refuses to write it.
    if (!node.has_transfer() || node.size().is_null()) {
        return LibraryNodeDispatcher::instrumentation_info();
    }
    return codegen::InstrumentationInfo(
        node.element_id(),
        node.is_h2d() ? codegen::ElementType_H2DTransfer : codegen::ElementType_D2HTransfer,
        codegen::TargetType_CUDA, analysis::LoopInfo{},
        {{"pcie_bytes", language_extension_.expression(node.copy_size())}});
}

}  // namespace velk::cuda
