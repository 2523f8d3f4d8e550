#pragma once

#include <memory>
#include <ostream>
#include <string>

#include "codegen/c_style_base_code_generator.h"
#include "codegen/language_extensions/cpp_language_extension.h"

namespace velk::codegen {

// The C++ generator: the include lines, the structure types in dependency order, the
// externals as globals, and the body: local declarations and managed allocations, the code of
// the control-flow tree, and the final frees.
class CPPCodeGenerator : public CStyleBaseCodeGenerator {
public:
    CPPCodeGenerator(StructuredVELK& function, analysis::AnalysisManager& analysis_manager,
                     InstrumentationPlan& instrumentation_plan, ArgCapturePlan& arg_capture_plan,
                     std::shared_ptr<CodeSnippetFactory> snippet_factory,
                     const std::string& externals_prefix);

    std::string function_definition() override;
    LanguageExtension& language_extension() override { return language_extension_; }

    void dispatch_includes() override;
    // Forward declarations of every structure, then the definitions, each structure after the
    // ones it holds by value or in arrays. A cycle of such holdings throws boost::not_a_dag.
    void dispatch_structures() override;
    void dispatch_globals() override;
    void dispatch_schedule() override;
    void emit_capture_context_init(std::ostream& out) const override;
    // Half and BFloat arguments, which cross as their bit patterns (bit_pattern_scalars.h).
    void unpack_arguments(std::ostream& out) override;

private:
    CPPLanguageExtension language_extension_;
};

} // namespace velk::codegen
