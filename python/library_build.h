#pragma once

#include <filesystem>
#include <set>
#include <string>

namespace velk::python {

// The files the generator and the snippets of one function left in the output folder.
struct GeneratedFiles {
    std::filesystem::path folder;
    std::string name;
    std::filesystem::path header;
    std::filesystem::path source;
    std::set<std::string> snippet_files;
};

// Compiles the generated files, as many at once as the process may use cores (CompilerRuns),
// and links the objects against the runtime libraries of `library_folder` (empty: none named).
// Highway kernel files read their headers precompiled (HighwayPrelude); for the target "cuda"
// the ".cu" files and the main source go through the CUDA toolkit's nvcc. Every failed
// compile is reported, one line each, and nothing is linked then.
//
// Returns the path of lib<name>.<digest>.so, named after the files and commands that built
// it: the loader hands out a library it has loaded under a path for every later load of that
// path, whatever the file holds by then, so other code must never come back under a path
// returned before, while the same code may. lib<name>.so is made the same file.
std::string build_library(const GeneratedFiles& files, const std::string& target,
                          const std::filesystem::path& library_folder);

// "lib" + name + ".so".
std::string kept_library_name(const std::string& name);

} // namespace velk::python
