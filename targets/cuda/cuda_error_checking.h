#pragma once

// Status checks in generated CUDA host code: after a runtime call a test of its status that
// prints the error and ends the process, after a kernel launch a synchronisation and two such
// tests. They are written only while QUON_CUDA_DEBUG is "1" or "true" in any letter case, read
// anew at every check, so release code pays for neither the tests nor the synchronisation.

#include <string>

namespace velk::codegen {
class LanguageExtension;
class PrettyPrinter;
}  // namespace velk::codegen

namespace velk::cuda {

bool do_cuda_error_checking();

// "if (<status> != cudaSuccess) {" with an fprintf to stderr and an exit four spaces deeper;
// the extension's name prefix goes in front of the two C library calls.
void cuda_error_checking(codegen::PrettyPrinter& stream,
                         const codegen::LanguageExtension& extension, const std::string& status);

// Synchronises into "launch_err" and tests it, then tests cudaGetLastError the same way.
void check_cuda_kernel_launch_errors(codegen::PrettyPrinter& stream,
                                     const codegen::LanguageExtension& extension);

}  // namespace velk::cuda
