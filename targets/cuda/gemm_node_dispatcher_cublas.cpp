/*
 * Writes a matrix product into the generated program as a cuBLAS call, either around temporary
 * device copies of A, B and C or directly on device matrices. Both dispatchers check the
 * precision, open a guard, create a handle, have generate_kernel_gemm write the call, destroy the
 * handle and close the guard. The copying variant first works out how many bytes each matrix
 * spans, brings the operands over, and copies C back before freeing anything. An inner dimension k
 * that is not positive is treated apart there, as A and B are then empty while C still has to be
 * scaled.
 */
#include "targets/cuda/gemm_node_dispatcher_cublas.h"

#include <ostream>

#include "targets/cuda/cublas_emission.h"
#include "targets/cuda/cuda_error_checking.h"

namespace velk::cuda::blas {

using math::blas::BLAS_Layout;
using math::blas::BLAS_Transpose;

namespace {

const char* const invalid_precision = "Invalid precision for CUBLAS GEMM node";

// The elements a matrix of `rows` x `columns` occupies with leading dimension `ld`: all lines
// but the last at full stride, the last only as long as the matrix, so no byte past the
// operand is read from the host.
symbolic::Expression stored_elements(const math::blas::GEMMNode& node,
                                     const symbolic::Expression& rows,
                                     const symbolic::Expression& columns,
                                     const symbolic::Expression& ld) {
    // A row-major 3 x 4 matrix with ld 6 has 3 lines of length 4 and takes (3 - 1) * 6 + 4 = 16
    // elements, not 18. Column-major with ld 5 it has 4 lines of length 3 and takes 3 * 5 + 3 =
    // 18. With no lines the result means nothing, so the size may be used only where both extents
    // are positive.
    const bool row_major = node.layout() == BLAS_Layout::RowMajor;
    const symbolic::Expression& lines = row_major ? rows : columns;
    const symbolic::Expression& length = row_major ? columns : rows;
    return symbolic::add(symbolic::mul(symbolic::sub(lines, symbolic::one()), ld), length);
}

}  // namespace

GEMMNodeDispatcher_CUBLASWithTransfers::GEMMNodeDispatcher_CUBLASWithTransfers(
    codegen::LanguageExtension& language_extension, const Function& function,
    const data_flow::DataFlowGraph& data_flow_graph, const math::blas::GEMMNode& node)
    : LibraryNodeDispatcher(language_extension, function, data_flow_graph, node) {}

void GEMMNodeDispatcher_CUBLASWithTransfers::dispatch_code(codegen::PrettyPrinter& main,
                                                           codegen::PrettyPrinter& globals,
                                                           codegen::CodeSnippetFactory&) {
    const auto& node = static_cast<const math::blas::GEMMNode&>(node_);
    const codegen::LanguageExtension& ext = language_extension_;
    cublas_includes(globals, ext);
    const CublasSpelling spelling = cublas_spelling(node.precision(), invalid_precision);
    const std::string& type = spelling.element_type;
    // The shape that counts is the stored one: A is m x k as it stands and k x m when transposed,
    // B is k x n or n x k. With m = 2, k = 3 and A transposed, 3 x 2 is measured. C has no
    // transpose and is always m x n.
    const bool a_plain = node.trans_a() == BLAS_Transpose::NoTrans;
    const bool b_plain = node.trans_b() == BLAS_Transpose::NoTrans;
    const std::string a_bytes = byte_size(
        ext, function_,
        stored_elements(node, a_plain ? node.m() : node.k(), a_plain ? node.k() : node.m(),
                        node.lda()),
        type);
    const std::string b_bytes = byte_size(
        ext, function_,
        stored_elements(node, b_plain ? node.k() : node.n(), b_plain ? node.n() : node.k(),
                        node.ldb()),
        type);
    const std::string c_bytes =
        byte_size(ext, function_, stored_elements(node, node.m(), node.n(), node.ldc()), type);

    // When the guard helper answers false, the rest is skipped, including remove_guard_clause, so
    // nothing may be written after this point in that case.
    if (!add_guard_clause(main, ext, node)) return;
    // A constant k below 1 leaves beta * C, without reading A and B.
    const bool k_constant = symcore::is_a<symcore::Integer>(*node.k());
    // The order of the two operands matters: down_cast may be applied only once k is known to be
    // an Integer. A symbolic k gives true here and gets its test in the generated code.
    const bool product =
        !k_constant || symcore::down_cast<symcore::Integer>(*node.k()).is_positive();
    const std::string a = "__tovan_device_A", b = "__tovan_device_B", c = "__tovan_device_C";
    // The pointers are declared outside the test on k and start as nullptr because the gemm call
    // and the frees below name them for any k. If the allocations are skipped they stay null, and
    // cudaFree does nothing with a null pointer.
    main << "cudaError_t " << kRuntimeStatus << ";" << std::endl;
    main << type << " *" << a << " = nullptr, *" << b << " = nullptr, *" << c << " = nullptr;"
         << std::endl;
    // With k below 1, A and B hold nothing: cuBLAS reads neither, and C still becomes beta * C.
    // A constant k needs no test: below 1 leaves the steps on A and B out, any other keeps them.
    if (product) {
        if (!k_constant) {
            main << "if (" << ext.expression(node.k()) << " > 0) {" << std::endl;
            main.changeIndent(4);
        }
        allocate_device_buffer(main, ext, a, a_bytes);
        allocate_device_buffer(main, ext, b, b_bytes);
        copy_buffer(main, ext, a, "__A", a_bytes, true);
        copy_buffer(main, ext, b, "__B", b_bytes, true);
        if (!k_constant) {
            main.changeIndent(-4);
            main << "}" << std::endl;
        }
    }
    allocate_device_buffer(main, ext, c, c_bytes);
    // C is copied in because beta * C reads it, and also for the gaps between its lines. The copy
    // back writes the whole span: for a row-major 2 x 3 matrix with ldc 5 that is 8 elements, 2 of
    // them gap, which would otherwise return to the host as garbage.
    copy_buffer(main, ext, c, "__C", c_bytes, true);
    create_blas_handle(main, ext);
    generate_kernel_gemm(main, ext, node, a, b, c);
    // Same helper with the operands swapped and false for device to host. It has to come before
    // the buffer of C is freed.
    copy_buffer(main, ext, "__C", c, c_bytes, false);
    free_device_buffer(main, ext, a);
    free_device_buffer(main, ext, b);
    free_device_buffer(main, ext, c);
    destroy_blas_handle(main, ext);
    remove_guard_clause(main);
}

GEMMNodeDispatcher_CUBLASWithoutTransfers::GEMMNodeDispatcher_CUBLASWithoutTransfers(
    codegen::LanguageExtension& language_extension, const Function& function,
    const data_flow::DataFlowGraph& data_flow_graph, const math::blas::GEMMNode& node)
    : LibraryNodeDispatcher(language_extension, function, data_flow_graph, node) {}

void GEMMNodeDispatcher_CUBLASWithoutTransfers::dispatch_code(codegen::PrettyPrinter& main,
                                                              codegen::PrettyPrinter& globals,
                                                              codegen::CodeSnippetFactory&) {
    const auto& node = static_cast<const math::blas::GEMMNode&>(node_);
    const codegen::LanguageExtension& ext = language_extension_;
    cublas_includes(globals, ext);
    // Called only for its check, so the returned spelling is dropped: an unsupported precision
    // throws before anything is written to main.
    cublas_spelling(node.precision(), invalid_precision);

    if (!add_guard_clause(main, ext, node)) return;
    create_blas_handle(main, ext);
    // Needs no case for k, as there are no copies to leave out. The three names must hold device
    // addresses when the generated code runs.
    generate_kernel_gemm(main, ext, node, "__A", "__B", "__C");
    destroy_blas_handle(main, ext);
    remove_guard_clause(main);
}

}  // namespace velk::cuda::blas
