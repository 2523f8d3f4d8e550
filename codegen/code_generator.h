#pragma once

#include <filesystem>
#include <fstream>
#include <string>

namespace velk {
class StructuredVELK;
namespace analysis {
class AnalysisManager;
}
} // namespace velk

namespace velk::codegen {

class ArgCapturePlan;
class InstrumentationPlan;

// Turns one finished function into source files. One generator per compilation: construct,
// generate() once, as_source() once.
class CodeGenerator {
public:
    CodeGenerator(StructuredVELK& function, analysis::AnalysisManager& analysis_manager,
                  InstrumentationPlan& instrumentation_plan, ArgCapturePlan& arg_capture_plan)
        : function_(function), analysis_manager_(analysis_manager),
          instrumentation_plan_(instrumentation_plan), arg_capture_plan_(arg_capture_plan) {}
    CodeGenerator(const CodeGenerator&) = delete;
    CodeGenerator& operator=(const CodeGenerator&) = delete;
    virtual ~CodeGenerator() = default;

    // Fills the generator's sections; errors of the emitters propagate.
    virtual bool generate() = 0;
    // The head of the generated function.
    virtual std::string function_definition() = 0;
    // Writes the header and the source; false when either file cannot be opened, and
    // std::runtime_error "Failed to write file: <path>" when one cannot be written whole.
    virtual bool as_source(const std::filesystem::path& header_path,
                           const std::filesystem::path& source_path) = 0;
    // The function itself: capture set-up, head, body and the init/deinit snippets.
    virtual void append_function_source(std::ofstream& out) = 0;

protected:
    StructuredVELK& function_;
    analysis::AnalysisManager& analysis_manager_;
    InstrumentationPlan& instrumentation_plan_;
    ArgCapturePlan& arg_capture_plan_;
};

} // namespace velk::codegen
