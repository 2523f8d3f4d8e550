#pragma once

// Status checks in generated CUDA host code. Every runtime call, cuBLAS call and kernel launch
// has its status tested; the first failure of a call is kept in a thread-local status and every
// later device step of the function is skipped while it is set, so no stale result is handed on
// as if it were computed. The library exports "<function>_cuda_status()", which answers that
// status (0, a cudaError_t value, or 1000 + a cublasStatus_t value) and clears it.
// QUON_CUDA_DEBUG ("1" or "true" in any letter case, read anew at every check) adds a message
// on stderr to each test and a synchronisation after each launch; it never ends the process.

#include <string>

namespace velk::codegen {
class LanguageExtension;
class PrettyPrinter;
}  // namespace velk::codegen

namespace velk::cuda {

// Names the generated code declares for itself carry the reserved prefix, outside the family
// "__tovan_cuda_<container>" of device copies: no container can take them.
// The generated status variable's name.
inline constexpr const char* kCudaStatus = "__tovan_device_status";
// The status of a kernel launch, and of the runtime calls of an emitter.
inline constexpr const char* kLaunchStatus = "__tovan_launch_status";
inline constexpr const char* kRuntimeStatus = "__tovan_runtime_status";
// Added to a cuBLAS status so it stays apart from the runtime's error codes.
inline constexpr int kCublasStatusBase = 1000;

bool do_cuda_error_checking();

// The exported status query of the function the extension writes.
std::string cuda_status_query(const codegen::LanguageExtension& extension);

// The status variable and its query, for the globals stream; written under an include guard,
// so every emitter of a function may write it.
void cuda_status_support(codegen::PrettyPrinter& globals,
                         const codegen::LanguageExtension& extension);
// Whether globals text holds that support: every device emitter writes it.
bool has_cuda_status_support(const std::string& globals);

// "if (__tovan_device_status == 0) {" and the indentation of a device step that runs only while
// nothing has failed; close_cuda_step ends it.
void open_cuda_step(codegen::PrettyPrinter& stream);
void close_cuda_step(codegen::PrettyPrinter& stream);

// "if (<status> != cudaSuccess) {" keeping the status; with the switch on, an fprintf to stderr
// first. The extension's name prefix goes in front of the C library call.
void cuda_error_checking(codegen::PrettyPrinter& stream,
                         const codegen::LanguageExtension& extension, const std::string& status);

// The same for a cuBLAS status ("CUBLAS_STATUS_SUCCESS", printed with %d).
void cublas_error_checking(codegen::PrettyPrinter& stream,
                           const codegen::LanguageExtension& extension, const std::string& status);

// After a launch: tests cudaGetLastError into kLaunchStatus; with the switch on, synchronises
// and tests that first.
void check_cuda_kernel_launch_errors(codegen::PrettyPrinter& stream,
                                     const codegen::LanguageExtension& extension);

}  // namespace velk::cuda
