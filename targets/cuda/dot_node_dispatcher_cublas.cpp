/*
 * Writes a dot product into the generated program as a cuBLAS call, once for operands in host
 * memory and once for operands already on the device. Both dispatchers put the includes in
 * globals, settle the precision, open the length test, create a handle, let dot_call write the
 * call with its checks, destroy the handle and close the test. The host variant wraps these steps
 * in allocation, copies to the device and frees. The dispatchers hold no state of their own; what
 * ties the steps together is the order of the emitted text, since later statements use names that
 * earlier ones declare.
 */
#include "targets/cuda/dot_node_dispatcher_cublas.h"

#include <ostream>

#include "targets/cuda/cublas_emission.h"
#include "targets/cuda/cuda_error_checking.h"

namespace velk::cuda::blas {

namespace {

const char* const invalid_precision = "Invalid precision for CUBLAS DOT node";

// "if (n <= 0) { __out = 0; } else {": BLAS defines the empty dot as 0, and no device work is
// needed for it. close_positive_length closes the else branch.
void open_positive_length(codegen::PrettyPrinter& main,
                          const codegen::LanguageExtension& extension,
                          const math::blas::DotNode& node) {
    // The test becomes part of the generated code even for a constant n, so a symbolic length is
    // decided when the program runs.
    main << "if (" << extension.expression(node.n()) << " <= 0) {" << std::endl;
    main.changeIndent(4);
    main << node.output(0) << " = 0;" << std::endl;
    main.changeIndent(-4);
    main << "} else {" << std::endl;
    main.changeIndent(4);
}

// Pairs with open_positive_length and takes back the indent it left. Everything written between
// the two sits in the else block, so the status, handle and buffer names stay local and a second
// dot node in the same function can declare them again.
void close_positive_length(codegen::PrettyPrinter& main) {
    main.changeIndent(-4);
    main << "}" << std::endl;
}

// Needs the length test open and the handle created. It declares kCallStatus itself, so it can be
// used once per scope. The result is passed by address, which means node.output(0) has to name a
// variable and not an expression.
void dot_call(codegen::PrettyPrinter& main, const codegen::LanguageExtension& extension,
              const math::blas::DotNode& node, const std::string& letter, const std::string& x,
              const std::string& y) {
    main << "cublasStatus_t " << kCallStatus << ";" << std::endl;
    open_cuda_step(main);
    // The 64-bit routine: the int one would take a length of 2^31 or more as negative and
    // answer 0 as a success.
    main << kCallStatus << " = cublas" << letter << "dot_64(" << kHandle << ", "
         << extension.expression(node.n())
         << ", " << x << ", " << extension.expression(node.incx()) << ", " << y << ", "
         << extension.expression(node.incy()) << ", &" << node.output(0) << ");" << std::endl;
    cublas_error_checking(main, extension, kCallStatus);
    check_cuda_kernel_launch_errors(main, extension);
    close_cuda_step(main);
}

}  // namespace

DotNodeDispatcher_CUBLASWithTransfers::DotNodeDispatcher_CUBLASWithTransfers(
    codegen::LanguageExtension& language_extension, const Function& function,
    const data_flow::DataFlowGraph& data_flow_graph, const math::blas::DotNode& node)
    : LibraryNodeDispatcher(language_extension, function, data_flow_graph, node) {}

void DotNodeDispatcher_CUBLASWithTransfers::dispatch_code(codegen::PrettyPrinter& main,
                                                          codegen::PrettyPrinter& globals,
                                                          codegen::CodeSnippetFactory&) {
    const auto& node = static_cast<const math::blas::DotNode&>(node_);
    const codegen::LanguageExtension& ext = language_extension_;
    cublas_includes(globals, ext);
    // Looked up before the first write to main, so an unsupported precision throws without leaving
    // half a statement there.
    const CublasSpelling spelling = cublas_spelling(node.precision(), invalid_precision);
    // A negative stride walks the same span backwards from its far end.
    const symbolic::Expression one = symbolic::one();
    const symbolic::Expression steps = symbolic::sub(node.n(), one);
    // For n = 5 and incx = -2 this gives 1 + 4 * 2 = 9 elements, where n * |inc| would give 10 and
    // read past the last one used. With n = 0 the formula can turn negative, but the text is used
    // only inside the else branch, where n is at least 1.
    const std::string x_bytes = byte_size(
        ext, function_, symbolic::add(one, symbolic::mul(steps, magnitude(node.incx()))),
        spelling.element_type);
    const std::string y_bytes = byte_size(
        ext, function_, symbolic::add(one, symbolic::mul(steps, magnitude(node.incy()))),
        spelling.element_type);

    open_positive_length(main, ext, node);
    const std::string x = "__tovan_device_x", y = "__tovan_device_y";
    main << "cudaError_t " << kRuntimeStatus << ";" << std::endl;
    main << spelling.element_type << " *" << x << " = nullptr, *" << y << " = nullptr;"
         << std::endl;
    allocate_device_buffer(main, ext, x, x_bytes);
    allocate_device_buffer(main, ext, y, y_bytes);
    // Destination comes first, and true marks the direction from host to device. No copy back
    // follows, because dot only reads x and y and its scalar is delivered straight to the host.
    copy_buffer(main, ext, x, node.input(0), x_bytes, true);
    copy_buffer(main, ext, y, node.input(1), y_bytes, true);
    create_blas_handle(main, ext);
    dot_call(main, ext, node, spelling.letter, x, y);
    // The scalar has reached the host by now, so the device no longer reads x and y when they are
    // freed below.
    destroy_blas_handle(main, ext);
    free_device_buffer(main, ext, x);
    free_device_buffer(main, ext, y);
    close_positive_length(main);
}

DotNodeDispatcher_CUBLASWithoutTransfers::DotNodeDispatcher_CUBLASWithoutTransfers(
    codegen::LanguageExtension& language_extension, const Function& function,
    const data_flow::DataFlowGraph& data_flow_graph, const math::blas::DotNode& node)
    : LibraryNodeDispatcher(language_extension, function, data_flow_graph, node) {}

// Computes no byte sizes and declares no buffers, since nothing is moved: the input names go into
// the call unchanged and must hold device addresses. Only the operands are on the device; the
// result still lands in a host variable.
void DotNodeDispatcher_CUBLASWithoutTransfers::dispatch_code(codegen::PrettyPrinter& main,
                                                             codegen::PrettyPrinter& globals,
                                                             codegen::CodeSnippetFactory&) {
    const auto& node = static_cast<const math::blas::DotNode&>(node_);
    const codegen::LanguageExtension& ext = language_extension_;
    cublas_includes(globals, ext);
    const CublasSpelling spelling = cublas_spelling(node.precision(), invalid_precision);

    open_positive_length(main, ext, node);
    create_blas_handle(main, ext);
    dot_call(main, ext, node, spelling.letter, node.input(0), node.input(1));
    destroy_blas_handle(main, ext);
    close_positive_length(main);
}

}  // namespace velk::cuda::blas
