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

} // namespace velk::python
