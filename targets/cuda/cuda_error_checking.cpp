#include "targets/cuda/cuda_error_checking.h"

#include <cctype>
#include <cstdlib>
#include <ostream>

#include "codegen/language_extensions/language_extension.h"
#include "codegen/pretty_printer.h"

namespace velk::cuda {

bool do_cuda_error_checking() {
    const char* value = std::getenv("QUON_CUDA_DEBUG");
    if (value == nullptr) return false;
    std::string lowered(value);
    for (char& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lowered == "1" || lowered == "true";
}

void cuda_error_checking(codegen::PrettyPrinter& stream,
                         const codegen::LanguageExtension& extension, const std::string& status) {
    if (!do_cuda_error_checking()) return;
    const std::string& prefix = extension.externals_prefix();
    stream << "if (" << status << " != cudaSuccess) {" << std::endl;
    stream.changeIndent(4);
    stream << prefix
           << "fprintf(stderr, \"CUDA error: %s File: %s, Line: %d\\n\", cudaGetErrorString("
           << status << "), __FILE__, __LINE__);" << std::endl;
    stream << prefix << "exit(EXIT_FAILURE);" << std::endl;
    stream.changeIndent(-4);
    stream << "}" << std::endl;
}

void check_cuda_kernel_launch_errors(codegen::PrettyPrinter& stream,
                                     const codegen::LanguageExtension& extension) {
    if (!do_cuda_error_checking()) return;
    stream << "cudaError_t launch_err = cudaDeviceSynchronize();" << std::endl;
    cuda_error_checking(stream, extension, "launch_err");
    stream << "launch_err = cudaGetLastError();" << std::endl;
    cuda_error_checking(stream, extension, "launch_err");
}

}  // namespace velk::cuda
