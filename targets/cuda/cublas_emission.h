#pragma once

// The pieces the cuBLAS emitters share: element type and routine letter of a precision, the
// handle, device buffers and the gemm call, each device step written under the failure
// protocol of cuda_error_checking.h (skipped once a step of the call has failed; frees and the
// handle's release run for whatever was made).

#include <string>

#include "codegen/language_extensions/language_extension.h"
#include "codegen/pretty_printer.h"
#include "ir/function.h"
#include "library_nodes/math/blas/blas_types.h"
#include "library_nodes/math/blas/gemm_node.h"
#include "symbolic/symbolic.h"

namespace velk::cuda::blas {

// The locals the emitters declare, under the reserved prefix (see cuda_error_checking.h).
inline constexpr const char* kHandle = "__tovan_cublas_handle";
inline constexpr const char* kCreateStatus = "__tovan_cublas_create_status";
inline constexpr const char* kDestroyStatus = "__tovan_cublas_destroy_status";
inline constexpr const char* kCallStatus = "__tovan_cublas_status";

// The element type ("float", "double") and the routine letter ("S", "D") of a precision; any
// other precision throws std::runtime_error with `invalid_message`.
struct CublasSpelling {
    std::string element_type;
    std::string letter;
};
CublasSpelling cublas_spelling(math::blas::BLAS_Precision precision,
                               const std::string& invalid_message);

// "#include <cuda.h>", "#include <cublas_v2.h>" and the status support of the function.
void cublas_includes(codegen::PrettyPrinter& globals, const codegen::LanguageExtension& extension);

// "if (<m> > 0 && <n> > 0 && <bounds>) {": an empty C is left alone, while k = 0 still runs,
// so C becomes beta * C as with every other implementation; a leading dimension below its
// minimum (GEMMNode::parameter_bounds) leaves C alone too. remove_guard_clause closes it.
// Writes nothing and returns false where a bound never holds: the node then does nothing.
bool add_guard_clause(codegen::PrettyPrinter& stream,
                      const codegen::LanguageExtension& extension,
                      const math::blas::GEMMNode& node);
void remove_guard_clause(codegen::PrettyPrinter& stream);

// The gemm call (cublas<P>gemm_64) over the three matrix operands, with its checks. A
// row-major node is the column-major product of the transposed operands: B first, A second,
// with the node's own leading dimensions. Throws std::runtime_error "Invalid precision for
// CUBLAS GEMM node".
void generate_kernel_gemm(codegen::PrettyPrinter& stream,
                          const codegen::LanguageExtension& extension,
                          const math::blas::GEMMNode& node, const std::string& a,
                          const std::string& b, const std::string& c);

// kHandle, created only while nothing has failed; destroy_blas_handle releases it only when it
// was created.
void create_blas_handle(codegen::PrettyPrinter& stream,
                        const codegen::LanguageExtension& extension);
void destroy_blas_handle(codegen::PrettyPrinter& stream,
                         const codegen::LanguageExtension& extension);

// Device buffers, declared null beforehand: a buffer whose allocation was skipped or failed
// stays null, so its free is harmless. `bytes` is the byte count's text.
void allocate_device_buffer(codegen::PrettyPrinter& stream,
                            const codegen::LanguageExtension& extension,
                            const std::string& buffer, const std::string& bytes);
void copy_buffer(codegen::PrettyPrinter& stream, const codegen::LanguageExtension& extension,
                 const std::string& destination, const std::string& source,
                 const std::string& bytes, bool to_device);
void free_device_buffer(codegen::PrettyPrinter& stream,
                        const codegen::LanguageExtension& extension, const std::string& buffer);

// "(size_t) (" + count + ") * sizeof(" + element type + ")", the count computed in 64 bits
// whatever its operands' type: an int product of Int32 sizes would wrap past 2^31.
std::string byte_size(const codegen::LanguageExtension& extension, const Function& function,
                      const symbolic::Expression& count, const std::string& element_type);

// |e|, folded for an integer constant.
symbolic::Expression magnitude(const symbolic::Expression& e);

}  // namespace velk::cuda::blas
