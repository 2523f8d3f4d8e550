#include "codegen/c_style_base_code_generator.h"

#include <stdexcept>

#include "codegen/instrumentation/arg_capture_plan.h"
#include "codegen/language_extensions/printable_name.h"
#include "ir/structured_control_flow/end_reachability.h"
#include "ir/structured_velk.h"

namespace velk::codegen {

CStyleBaseCodeGenerator::CStyleBaseCodeGenerator(
    StructuredVELK& function, analysis::AnalysisManager& analysis_manager,
    InstrumentationPlan& instrumentation_plan, ArgCapturePlan& arg_capture_plan,
    std::shared_ptr<CodeSnippetFactory> snippet_factory, const std::string& externals_prefix)
    : CodeGenerator(function, analysis_manager, instrumentation_plan, arg_capture_plan),
      snippet_factory_(std::move(snippet_factory)), externals_prefix_(externals_prefix) {
    if (function.type().value() != "CPU") {
        throw std::runtime_error("CStyleBaseCodeGenerator can only be used for CPU VELKs");
    }
}

bool CStyleBaseCodeGenerator::generate() {
    // The emitters read their analyses from this manager: computed on the function as it is
    // now, once for the whole run.
    analysis_manager_.invalidate_all();
    dispatch_includes();
    dispatch_structures();
    dispatch_globals();
    dispatch_schedule();
    return true;
}

void CStyleBaseCodeGenerator::append_function_source(std::ofstream& out) {
    if (!arg_capture_plan_.regions().empty()) emit_capture_context_init(out);

    out << function_definition() << std::endl;
    out << "{" << std::endl;
    unpack_arguments(out);
    if (auto it = snippet_factory_->find("init_once"); it != snippet_factory_->snippets().end()) {
        out << it->second.stream().str() << std::endl;
    }
    out << main_stream_.str() << std::endl;
    if (auto it = snippet_factory_->find("deinit_once"); it != snippet_factory_->snippets().end()) {
        out << it->second.stream().str() << std::endl;
    }
    // Running off the end of a function that returns a value leaves the result undefined, and
    // the compiler may then drop whatever leads there (a loop's exit, say): the end returns
    // the zero of the type instead.
    const types::IType& result = function_.return_type();
    const bool returns_value = !(result.type_id() == types::TypeID::Scalar &&
                                 result.primitive_type() == types::PrimitiveType::Void);
    if (returns_value && structured_control_flow::can_reach_end(function_.root())) {
        out << "return {};" << std::endl;
    }
    out << "}" << std::endl;
}

bool CStyleBaseCodeGenerator::as_source(const std::filesystem::path& header_path,
                                        const std::filesystem::path& source_path) {
    // The header's name stands between quotes on a directive line of the source.
    const std::string header_name = header_path.filename().string();
    check_printable_name(header_name);

    std::ofstream header(header_path, std::ios::out | std::ios::trunc);
    if (!header.is_open()) return false;
    std::ofstream source(source_path, std::ios::out | std::ios::trunc);
    if (!source.is_open()) return false;

    header << "#pragma once" << std::endl;
    header << includes_stream_.str() << std::endl;
    header << classes_stream_.str() << std::endl;
    header.close();
    // A full disk or a file-size limit cuts a file short; compiled, a cut source can still
    // give a library, one that lacks the function.
    if (!header) throw std::runtime_error("Failed to write file: " + header_path.string());

    source << "#include \"" << header_name << "\"" << std::endl;
    source << globals_stream_.str() << std::endl;
    append_function_source(source);
    source.close();
    if (!source) throw std::runtime_error("Failed to write file: " + source_path.string());
    return true;
}

} // namespace velk::codegen
