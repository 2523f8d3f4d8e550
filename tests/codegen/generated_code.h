#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "codegen/instrumentation/arg_capture_plan.h"
#include "codegen/instrumentation/instrumentation_plan.h"
#include "ir/structured_velk.h"

namespace velk::test_support {

// The two files the C++ generator writes for a function.
struct GeneratedFiles {
    std::string header;
    std::string source;
    // The snippets written as files of their own (Highway kernels), by file name.
    std::map<std::string, std::string> snippets;
};

// Generates with the default dispatchers registered and, unless given, plans without regions.
GeneratedFiles generate_files(StructuredVELK& function, const std::string& externals_prefix = "");
GeneratedFiles generate_files(StructuredVELK& function,
                              codegen::InstrumentationPlan& instrumentation_plan,
                              codegen::ArgCapturePlan& arg_capture_plan,
                              const std::string& externals_prefix = "");

struct CommandResult {
    int status;         // exit status; -1 when the program did not start or was signalled
    std::string output; // standard output and error, interleaved
};

// Runs a program found on the search path with this argument list, no shell involved.
CommandResult run_command(const std::vector<std::string>& args);

// A function generated, compiled and linked as the compile driver does (same clang-19 flags,
// same libraries, each snippet file compiled on its own), then loaded. Failures throw std::runtime_error with the compiler's output and
// the generated source.
class CompiledFunction {
public:
    // appended_source is C++ compiled at the end of the generated source, in the same library
    // (a caller's shim that reaches the function by name); files() holds the generated text alone.
    explicit CompiledFunction(StructuredVELK& function, const std::string& appended_source = "");
    // Generated with these plans: the runtime libraries record what the regions report.
    CompiledFunction(StructuredVELK& function, codegen::InstrumentationPlan& instrumentation_plan,
                     codegen::ArgCapturePlan& arg_capture_plan);
    // Several functions of distinct names in one library, for one compiler run; get() and
    // files() are the first one's. Functions with externals or structures of their own would
    // collide and are refused (std::invalid_argument).
    CompiledFunction(const std::vector<StructuredVELK*>& functions,
                     const std::string& appended_source);
    CompiledFunction(const CompiledFunction&) = delete;
    CompiledFunction& operator=(const CompiledFunction&) = delete;
    ~CompiledFunction();

    // The generated function, typed by the caller.
    template <class Signature>
    Signature* get() const {
        return reinterpret_cast<Signature*>(symbol_);
    }
    // Any other symbol of the library (a static global is not exported).
    void* symbol(const std::string& name) const;

    const GeneratedFiles& files() const { return files_; }

private:
    void build(StructuredVELK& function, codegen::InstrumentationPlan& instrumentation_plan,
               codegen::ArgCapturePlan& arg_capture_plan, const std::string& appended_source);
    // Compiles source_file (in the folder) into the library and loads it.
    void compile_and_load(const std::string& name, const std::string& source_file);

    std::filesystem::path folder_;
    GeneratedFiles files_;
    void* handle_ = nullptr;
    void* symbol_ = nullptr;
};

} // namespace velk::test_support
