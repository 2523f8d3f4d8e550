#pragma once

#include <filesystem>
#include <fstream>
#include <memory>
#include <ostream>
#include <string>

#include "codegen/code_generator.h"
#include "codegen/code_snippet_factory.h"
#include "codegen/language_extensions/language_extension.h"
#include "codegen/pretty_printer.h"

namespace velk::codegen {

// The frame shared by the C-like generators: a header of includes and structure types, and a
// source of global declarations and one function with C linkage whose body the dispatchers
// write. Only functions of type "CPU" can be generated this way.
class CStyleBaseCodeGenerator : public CodeGenerator {
public:
    // Throws std::runtime_error when the function is not of type "CPU". The prefix goes in
    // front of the names of externals and of the heap allocator and free calls.
    CStyleBaseCodeGenerator(StructuredVELK& function, analysis::AnalysisManager& analysis_manager,
                            InstrumentationPlan& instrumentation_plan,
                            ArgCapturePlan& arg_capture_plan,
                            std::shared_ptr<CodeSnippetFactory> snippet_factory,
                            const std::string& externals_prefix);

    // Includes, structures, globals and the body, in this order; always true.
    bool generate() override;
    std::string function_definition() override = 0;
    bool as_source(const std::filesystem::path& header_path,
                   const std::filesystem::path& source_path) override;
    void append_function_source(std::ofstream& out) override;

    virtual LanguageExtension& language_extension() = 0;
    // The globals of the source, for support code that a target needs whether or not an
    // emitter of the function wrote it; written after generate().
    PrettyPrinter& globals() { return globals_stream_; }
    virtual void dispatch_includes() = 0;
    virtual void dispatch_structures() = 0;
    virtual void dispatch_globals() = 0;
    virtual void dispatch_schedule() = 0;
    // The static capture context and the constructor that opens it when the library loads.
    virtual void emit_capture_context_init(std::ostream& out) const = 0;
    // Declares, at the start of the body, the arguments that cross the head as other types.
    virtual void unpack_arguments(std::ostream& out) = 0;

protected:
    PrettyPrinter includes_stream_{0, false};
    PrettyPrinter classes_stream_{0, false};
    PrettyPrinter globals_stream_{0, false};
    std::shared_ptr<CodeSnippetFactory> snippet_factory_;
    PrettyPrinter main_stream_{0, false};
    std::string externals_prefix_;
};

} // namespace velk::codegen
