/*
 * Writes C++ text that tests CUDA and cuBLAS statuses when the generated program runs, together
 * with the status variable and the query that reports it. Both kinds of status go through one
 * helper that prints the test, and the check after a launch declares its own status variable and
 * then reuses the runtime test. The tests name the variable that cuda_status_support writes, so
 * that support must reach the same source. open_cuda_step and close_cuda_step must be called in
 * pairs, or braces and indentation no longer match.
 */
#include "targets/cuda/cuda_error_checking.h"

#include <cctype>
#include <cstdlib>
#include <ostream>

#include "codegen/language_extensions/language_extension.h"
#include "codegen/language_extensions/printable_name.h"
#include "codegen/pretty_printer.h"

namespace velk::cuda {

namespace {

// The include guard of the status support, written once per source.
constexpr const char* kStatusGuard = "__TOVAN_CUDA_STATUS";

// The common shape of a status test: the message only with the switch on, then the status kept.
void status_test(codegen::PrettyPrinter& stream, const codegen::LanguageExtension& extension,
                 const std::string& failed, const std::string& message,
                 const std::string& kept) {
    // The status text is pasted into the condition, the message and the kept value, so the
    // generated code can evaluate it three times: pass a variable's name, not a call with effects.
    stream << "if (" << failed << ") {" << std::endl;
    stream.changeIndent(4);
    if (do_cuda_error_checking()) {
        stream << extension.externals_prefix() << "fprintf(stderr, " << message
               << ", __FILE__, __LINE__);" << std::endl;
    }
    // The first failure of a call is the one reported.
    stream << "if (" << kCudaStatus << " == 0) " << kCudaStatus << " = " << kept << ";"
           << std::endl;
    stream.changeIndent(-4);
    stream << "}" << std::endl;
}

}  // namespace

bool do_cuda_error_checking() {
    // Read while code is generated: the switch decides which text is written, and setting it later
    // for the generated program changes nothing. Unset means off.
    const char* value = std::getenv("QUON_CUDA_DEBUG");
    if (value == nullptr) return false;
    std::string lowered(value);
    // The cast to unsigned char is needed because std::tolower is undefined for negative char
    // values.
    for (char& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lowered == "1" || lowered == "true";
}

std::string cuda_status_query(const codegen::LanguageExtension& extension) {
    // The name becomes part of an exported C symbol, so it is checked before it is pasted:
    // function "f" with an empty prefix gives "f_cuda_status".
    codegen::check_printable_name(extension.function().name());
    return extension.externals_prefix() + extension.function().name() + "_cuda_status";
}

void cuda_status_support(codegen::PrettyPrinter& globals,
                         const codegen::LanguageExtension& extension) {
    globals << "#ifndef " << kStatusGuard << std::endl;
    globals << "#define " << kStatusGuard << std::endl;
    globals << "static thread_local int " << kCudaStatus << " = 0;" << std::endl;
    globals << "extern \"C\" int " << cuda_status_query(extension) << "(void) {" << std::endl;
    // The status is copied before it is cleared, so a failure is answered once and the next query
    // returns 0 unless something failed in between.
    globals << "    int __tovan_status = " << kCudaStatus << ";" << std::endl;
    globals << "    " << kCudaStatus << " = 0;" << std::endl;
    globals << "    return __tovan_status;" << std::endl;
    globals << "}" << std::endl;
    globals << "#endif" << std::endl;
}

bool has_cuda_status_support(const std::string& globals) {
    // The trailing newline matches the std::endl after the define, so a longer macro name with the
    // same beginning does not count.
    return globals.find(std::string("#define ") + kStatusGuard + "\n") != std::string::npos;
}

void open_cuda_step(codegen::PrettyPrinter& stream) {
    stream << "if (" << kCudaStatus << " == 0) {" << std::endl;
    stream.changeIndent(4);
}

void close_cuda_step(codegen::PrettyPrinter& stream) {
    stream.changeIndent(-4);
    stream << "}" << std::endl;
}

void cuda_error_checking(codegen::PrettyPrinter& stream,
                         const codegen::LanguageExtension& extension, const std::string& status) {
    status_test(stream, extension, status + " != cudaSuccess",
                "\"CUDA error: %s File: %s, Line: %d\\n\", cudaGetErrorString(" + status + ")",
                "(int)" + status);
}

void cublas_error_checking(codegen::PrettyPrinter& stream,
                           const codegen::LanguageExtension& extension,
                           const std::string& status) {
    // The base is written as a sum into the generated code: CUBLAS_STATUS_INVALID_VALUE, which is
    // 7, is kept as 1007.
    status_test(stream, extension, status + " != CUBLAS_STATUS_SUCCESS",
                "\"CUBLAS error: %d File: %s, Line: %d\\n\", " + status,
                std::to_string(kCublasStatusBase) + " + (int)" + status);
}

void check_cuda_kernel_launch_errors(codegen::PrettyPrinter& stream,
                                     const codegen::LanguageExtension& extension) {
    const std::string status = kLaunchStatus;
    // Launches are asynchronous, so cudaGetLastError alone can miss an error raised while the
    // kernel runs; waiting for the device brings it out here. Either branch declares the status
    // variable in the current block, so two launches need separate blocks.
    if (do_cuda_error_checking()) {
        stream << "cudaError_t " << status << " = cudaDeviceSynchronize();" << std::endl;
        cuda_error_checking(stream, extension, status);
        stream << status << " = cudaGetLastError();" << std::endl;
    } else {
        stream << "cudaError_t " << status << " = cudaGetLastError();" << std::endl;
    }
    cuda_error_checking(stream, extension, status);
}

}  // namespace velk::cuda
