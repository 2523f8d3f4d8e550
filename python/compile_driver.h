#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "ir/structured_velk.h"

namespace velk::python {

// Expands the function, generates its header and source into output_folder, compiles every
// generated file with clang-19 and links lib<name>.so against the runtime libraries found
// next to this module. Returns the library's path. The function stays expanded. The output
// folder is locked for the whole compile, so concurrent compiles into one folder (from other
// processes too) run one after another and each returns the library of its own function;
// every compiler run must write its output file, or the call fails as a failed compile.
// For the target "cuda", the ".cu" kernel files and the main source are compiled with the CUDA
// toolkit's nvcc (found through CUDA_HOME, the search path, then /usr/local/cuda/bin) and the
// library links the CUDA runtime and cuBLAS from the toolkit. nvcc passes paths through a
// shell, so a folder holding $, `, \, " or a line break is refused for that target before
// anything is done.
std::string compile(StructuredVELK& function, const std::string& output_folder,
                    const std::string& target, const std::string& instrumentation_mode,
                    bool capture_args);

// The folder L that holds the runtime libraries (and L/include their headers): the parent of
// the folder holding this module's own shared object. Empty when the loader cannot tell.
std::filesystem::path support_library_folder();

// Runs clang-19, found on the search path, with these arguments and waits for it. Every
// argument reaches the compiler as it stands: no shell ever sees it. Throws
// std::runtime_error "Compilation failed: " + the command when it cannot be started, is
// killed by a signal or exits with a non-zero status.
void run_compiler(const std::vector<std::string>& arguments);

// The same for another program (a path, or a name looked up on the search path).
void run_program(const std::string& program, const std::vector<std::string>& arguments);

} // namespace velk::python
