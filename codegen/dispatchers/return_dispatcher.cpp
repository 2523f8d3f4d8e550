#include "codegen/dispatchers/return_dispatcher.h"

#include <ostream>
#include <string>

#include "codegen/language_extensions/printable_name.h"
#include "codegen/managed_storage.h"
#include "ir/structured_velk.h"

namespace velk::codegen {

ReturnDispatcher::ReturnDispatcher(LanguageExtension& language_extension, StructuredVELK& function,
                                   analysis::AnalysisManager& analysis_manager,
                                   structured_control_flow::Return& node,
                                   InstrumentationPlan& instrumentation_plan,
                                   ArgCapturePlan& arg_capture_plan)
    : NodeDispatcher(language_extension, function, analysis_manager, node, instrumentation_plan,
                     arg_capture_plan),
      return_(node) {}

void ReturnDispatcher::dispatch_node(PrettyPrinter& main, PrettyPrinter&, CodeSnippetFactory&) {
    const std::string& prefix = language_extension_.externals_prefix();
    // Nothing after the return statement runs, so it frees what the function manages itself.
    emit_managed_frees(main, function_, prefix);

    const std::string& data = return_.data();
    check_printable_name(data);
    if (return_.is_data()) {
        if (function_.is_external(data)) {
            check_printable_name(prefix);
            main << "return &" << prefix << data << ";" << std::endl;
        } else {
            main << "return " << data << ";" << std::endl;
        }
        return;
    }
    if (symbolic::is_nullptr(symbolic::symbol(data))) {
        main << (language_extension_.language() == "C" ? "return NULL;" : "return nullptr;")
             << std::endl;
        return;
    }
    main << "return " << data << ";" << std::endl;
}

} // namespace velk::codegen
