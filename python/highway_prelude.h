#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "python/compiler_runs.h"

namespace velk::python {

// What every Highway kernel file parses before its kernel: the headers of the function's own
// header, then Highway's. Parsing Highway takes several times as long as compiling a kernel, so
// the driver precompiles them once into the output folder and every kernel compile reads the
// result. The pair of files (header and precompiled header) is named after the digest of its
// text and flags and stays in the folder for later compiles with the same flags; building
// another pair removes the folder's older ones.
class HighwayPrelude {
public:
    // `kernel_flags`: the arguments every kernel file is compiled with, before its own
    // file and output.
    HighwayPrelude(const std::filesystem::path& folder, std::vector<std::string> kernel_flags);

    // The arguments that make a kernel compile read the precompiled header.
    std::vector<std::string> use_arguments() const;
    // Whether the folder holds the precompiled header of this text and these flags.
    bool kept() const;
    // Writes the header, removes the folder's other preludes and returns the run that
    // precompiles the header.
    CompilerRuns::Run build_run() const;
    // Whether a kernel compile that printed these diagnostics turned the precompiled header
    // down (its headers or the compiler itself changed since it was made, or it was damaged),
    // which no error in a kernel's own code looks like.
    bool turned_down(const std::string& diagnostics) const;
    // Removes the precompiled header, to be built again.
    void discard() const;

private:
    std::filesystem::path folder_;
    std::vector<std::string> kernel_flags_;
    std::string text_;
    std::string stem_;
};

} // namespace velk::python
