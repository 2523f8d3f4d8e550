#pragma once

#include <filesystem>
#include <string>

#include "ir/structured_velk.h"

namespace velk::python {

// Expands the function, generates its header and source into output_folder, writes the
// snippet files and builds them into a library (build_library: all files compiled at once,
// named after what built it), whose path it returns. The function stays expanded.
// lib<name>.so is removed as soon as the generated files are replaced, so a call that fails
// after that leaves none. The output folder is locked for the whole compile, so concurrent
// compiles into one folder (from other processes too) run one after another and each returns
// the library of its own function; every compiler run must write its output file, or the call
// fails as a failed compile. For the target "cuda", the ".cu" kernel files and the main source
// are compiled with the CUDA toolkit's nvcc (found through CUDA_HOME, the search path, then
// /usr/local/cuda/bin) and the library links the CUDA runtime and cuBLAS from the toolkit.
// nvcc passes paths through a shell, so a folder holding $, `, \, " or a line break is
// refused for that target before anything is done.
std::string compile(StructuredVELK& function, const std::string& output_folder,
                    const std::string& target, const std::string& instrumentation_mode,
                    bool capture_args);

// The folder L that holds the runtime libraries (and L/include their headers): the parent of
// the folder holding this module's own shared object. Empty when the loader cannot tell.
std::filesystem::path support_library_folder();

} // namespace velk::python
