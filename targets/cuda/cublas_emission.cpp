/*
 * Turns a GEMM node and buffer names into the C++ text of cuBLAS and CUDA runtime calls. Most
 * functions append to a stream, so the order in which an emitter calls them is the order of the
 * generated statements: the handle is created before the gemm call and destroyed after it, and a
 * guard is opened and closed around the text it protects. The pieces communicate through local
 * names in the generated code. The handle and the cuBLAS statuses are declared by the text written
 * here, while kRuntimeStatus, __alpha and __beta must already be declared by the surrounding text.
 */
#include "targets/cuda/cublas_emission.h"

#include <ostream>
#include <stdexcept>

#include "library_nodes/math/wide_sizes.h"
#include "symbolic/special_functions.h"
#include "targets/cuda/cuda_error_checking.h"

namespace velk::cuda::blas {

using math::blas::BLAS_Layout;
using math::blas::BLAS_Precision;
using math::blas::BLAS_Transpose;

namespace {

// Any value but NoTrans becomes the plain transpose. For the real element types that
// cublas_spelling admits, a conjugate transpose would be the same operation.
std::string op(BLAS_Transpose transpose) {
    return transpose == BLAS_Transpose::NoTrans ? "CUBLAS_OP_N" : "CUBLAS_OP_T";
}

std::string inner_extent(const codegen::LanguageExtension& extension,
                         const symbolic::Expression& k) {
    // k below 1 sums nothing, so C becomes beta * C: what cuBLAS computes for k = 0.
    if (symcore::is_a<symcore::Integer>(*k)) {
        // A constant is settled now: k = -3 is written as 0, while k = 0 and k = 8 are written as
        // they are.
        return symcore::down_cast<symcore::Integer>(*k).is_negative() ? "0"
                                                                       : extension.expression(k);
    }
    // A symbolic k can only be clamped when the generated code runs, so its text appears twice,
    // once in the test and once as the value.
    const std::string text = extension.expression(k);
    return "(" + text + " > 0 ? " + text + " : 0)";
}

}  // namespace

// The letter completes a routine name, as "S" does in cublasSgemm_64. The caller supplies the
// message so that the error names the operation being emitted.
CublasSpelling cublas_spelling(BLAS_Precision precision, const std::string& invalid_message) {
    switch (precision) {
    case BLAS_Precision::s: return {"float", "S"};
    case BLAS_Precision::d: return {"double", "D"};
    default: throw std::runtime_error(invalid_message);
    }
}

void cublas_includes(codegen::PrettyPrinter& globals,
                     const codegen::LanguageExtension& extension) {
    globals << "#include <cuda.h>" << std::endl;
    globals << "#include <cublas_v2.h>" << std::endl;
    cuda_status_support(globals, extension);
}

// k is not tested here because inner_extent clamps it in the call itself; only an empty C or a
// failed bound skips the work.
bool add_guard_clause(codegen::PrettyPrinter& stream,
                      const codegen::LanguageExtension& extension,
                      const math::blas::GEMMNode& node) {
    // Sizes below 1 multiply nothing, as the expanded loops do; cuBLAS would refuse them. A
    // leading dimension below its minimum leaves C as it was, as on every other path.
    const symbolic::Condition bounds = library_nodes::run_time_test(node.parameter_bounds());
    // Nothing has been opened on this path, so a caller that gets false must not call
    // remove_guard_clause, which would write an unmatched brace and shift the indentation.
    if (symbolic::is_false(bounds)) return false;
    stream << "if (" << extension.expression(node.m()) << " > 0 && "
           << extension.expression(node.n()) << " > 0"
           << (symbolic::is_true(bounds) ? "" : " && " + extension.expression(bounds)) << ") {"
           << std::endl;
    stream.changeIndent(4);
    return true;
}

void remove_guard_clause(codegen::PrettyPrinter& stream) {
    stream.changeIndent(-4);
    stream << "}" << std::endl;
}

void generate_kernel_gemm(codegen::PrettyPrinter& stream,
                          const codegen::LanguageExtension& extension,
                          const math::blas::GEMMNode& node, const std::string& a,
                          const std::string& b, const std::string& c) {
    // Looked up before the first write, so an unsupported precision throws without leaving half a
    // call in the stream.
    const CublasSpelling spelling =
        cublas_spelling(node.precision(), "Invalid precision for CUBLAS GEMM node");
    // Row-major C = op(A) op(B) is column-major C^T = op(B)^T op(A)^T over the same memory.
    const bool row_major = node.layout() == BLAS_Layout::RowMajor;
    // The transpose flags travel with their operands and are not inverted, because reading
    // row-major memory as column-major already transposes it. Take a row-major A of 2x3 and B of
    // 3x4, so m = 2, n = 4, k = 3: the call gets B first with leading dimension 4, then A with 3,
    // and 4 rows by 2 columns. Operands, flags, sizes and leading dimensions must be swapped
    // together.
    const std::string first_op = op(row_major ? node.trans_b() : node.trans_a());
    const std::string second_op = op(row_major ? node.trans_a() : node.trans_b());
    const symbolic::Expression& rows = row_major ? node.n() : node.m();
    const symbolic::Expression& columns = row_major ? node.m() : node.n();
    const std::string& first = row_major ? b : a;
    const std::string& second = row_major ? a : b;
    const symbolic::Expression& first_ld = row_major ? node.ldb() : node.lda();
    const symbolic::Expression& second_ld = row_major ? node.lda() : node.ldb();

    // Declared in the surrounding scope, so two gemm calls generated into the same scope would
    // declare this name twice.
    stream << "cublasStatus_t " << kCallStatus << ";" << std::endl;
    open_cuda_step(stream);
    // The 64-bit routine takes sizes and leading dimensions as they are, never cut to int.
    stream << kCallStatus << " = cublas" << spelling.letter << "gemm_64(" << kHandle << ", "
           << first_op << ", "
           << second_op << ", " << extension.expression(rows) << ", "
           << extension.expression(columns) << ", " << inner_extent(extension, node.k())
           << ", &__alpha, " << first << ", " << extension.expression(first_ld) << ", "
           << second << ", " << extension.expression(second_ld) << ", &__beta, " << c << ", "
           << extension.expression(node.ldc()) << ");" << std::endl;
    cublas_error_checking(stream, extension, kCallStatus);
    // cuBLAS may return before the device has finished, so its status alone does not cover the
    // kernel it launched.
    check_cuda_kernel_launch_errors(stream, extension);
    close_cuda_step(stream);
}

void create_blas_handle(codegen::PrettyPrinter& stream,
                        const codegen::LanguageExtension& extension) {
    stream << "cublasHandle_t " << kHandle << " = nullptr;" << std::endl;
    // If the step below is skipped, this value stays in place, and destroy_blas_handle then sees
    // that there is no handle to release.
    stream << "cublasStatus_t " << kCreateStatus << " = CUBLAS_STATUS_NOT_INITIALIZED;"
           << std::endl;
    open_cuda_step(stream);
    stream << kCreateStatus << " = cublasCreate(&" << kHandle << ");" << std::endl;
    cublas_error_checking(stream, extension, kCreateStatus);
    close_cuda_step(stream);
}

void destroy_blas_handle(codegen::PrettyPrinter& stream,
                         const codegen::LanguageExtension& extension) {
    // Written outside any device step, so a handle that was made is released even after a later
    // step failed. The test reads a local declared by create_blas_handle, so both texts must share
    // a scope.
    stream << "if (" << kCreateStatus << " == CUBLAS_STATUS_SUCCESS) {" << std::endl;
    stream.changeIndent(4);
    stream << "cublasStatus_t " << kDestroyStatus << " = cublasDestroy(" << kHandle << ");"
           << std::endl;
    cublas_error_checking(stream, extension, kDestroyStatus);
    stream.changeIndent(-4);
    stream << "}" << std::endl;
}

void allocate_device_buffer(codegen::PrettyPrinter& stream,
                            const codegen::LanguageExtension& extension,
                            const std::string& buffer, const std::string& bytes) {
    open_cuda_step(stream);
    stream << kRuntimeStatus << " = cudaMalloc((void**) &" << buffer << ", " << bytes << ");"
           << std::endl;
    // The step may run and still fail, so the pointer is reset here, ahead of the error check, to
    // keep the later free harmless.
    stream << "if (" << kRuntimeStatus << " != cudaSuccess) " << buffer << " = nullptr;"
           << std::endl;
    cuda_error_checking(stream, extension, kRuntimeStatus);
    close_cuda_step(stream);
}

// to_device chooses only the direction constant. The caller must already pass the pointers in
// matching order, with the device pointer as destination when it is true.
void copy_buffer(codegen::PrettyPrinter& stream, const codegen::LanguageExtension& extension,
                 const std::string& destination, const std::string& source,
                 const std::string& bytes, bool to_device) {
    open_cuda_step(stream);
    stream << kRuntimeStatus << " = cudaMemcpy(" << destination << ", " << source << ", "
           << bytes << ", "
           << (to_device ? "cudaMemcpyHostToDevice" : "cudaMemcpyDeviceToHost") << ");"
           << std::endl;
    cuda_error_checking(stream, extension, kRuntimeStatus);
    close_cuda_step(stream);
}

void free_device_buffer(codegen::PrettyPrinter& stream,
                        const codegen::LanguageExtension& extension, const std::string& buffer) {
    // Not wrapped in a step, so the memory is given back even when an earlier step failed.
    stream << kRuntimeStatus << " = cudaFree(" << buffer << ");" << std::endl;
    cuda_error_checking(stream, extension, kRuntimeStatus);
}

std::string byte_size(const codegen::LanguageExtension& extension, const Function& function,
                      const symbolic::Expression& count, const std::string& element_type) {
    // Widening must happen inside the expression, since the outer size_t cast applies only after
    // the product is computed: 50000 * 50000 is 2500000000, already past the 32-bit maximum of
    // 2147483647.
    return "(size_t) (" + extension.expression(math::widened(function, count)) + ") * sizeof(" +
           element_type + ")";
}

// The constant -3 gives 3, and 0 or a positive constant is returned unchanged. Anything else
// becomes a symbolic abs, evaluated when the generated code runs. The handle is dereferenced, so
// it must not be empty.
symbolic::Expression magnitude(const symbolic::Expression& e) {
    if (symcore::is_a<symcore::Integer>(*e)) {
        const auto& value = symcore::down_cast<symcore::Integer>(*e);
        return value.is_negative() ? symbolic::mul(symbolic::integer(-1), e) : e;
    }
    return symbolic::abs(e);
}

}  // namespace velk::cuda::blas
