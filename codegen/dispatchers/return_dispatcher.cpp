#include "codegen/dispatchers/return_dispatcher.h"

#include <ostream>
#include <string>

#include "analysis/analysis_manager.h"
#include "analysis/scope_analysis.h"
#include "codegen/bit_pattern_scalars.h"
#include "codegen/dispatchers/node_dispatcher_registry.h"
#include "codegen/instrumentation/arg_capture_plan.h"
#include "codegen/instrumentation/instrumentation_plan.h"
#include "codegen/language_extensions/printable_name.h"
#include "codegen/managed_storage.h"
#include "ir/literal_rule.h"
#include "ir/structured_velk.h"

namespace velk::codegen {

void ReturnDispatcher::close_enclosing_regions(PrettyPrinter& main) {
    if (instrumentation_plan_.regions().empty() && arg_capture_plan_.regions().empty()) return;
    std::vector<structured_control_flow::ControlFlowNode*> enclosing = {&node_};
    for (auto* scope : analysis_manager_.get<analysis::ScopeAnalysis>().ancestor_scopes(&node_)) {
        enclosing.push_back(scope);
    }
    // Innermost first, and per node the timing before the capture it lies in, as the framing
    // would have closed them.
    for (auto* region : enclosing) {
        if (instrumentation_plan_.should_instrument(*region)) {
            const InstrumentationInfo info =
                create_dispatcher(language_extension_, function_, analysis_manager_, *region,
                                  instrumentation_plan_, arg_capture_plan_)
                    ->instrumentation_info();
            instrumentation_plan_.end_instrumentation(*region, main, language_extension_, info);
        }
        if (arg_capture_plan_.should_instrument(*region)) {
            arg_capture_plan_.end_instrumentation(*region, main, language_extension_);
        }
    }
}

void ReturnDispatcher::dispatch_node(PrettyPrinter& main, PrettyPrinter&, CodeSnippetFactory&) {
    const std::string& prefix = language_extension_.externals_prefix();
    // Regions first: their exit captures may read containers the frees release.
    close_enclosing_regions(main);
    // Nothing after the return statement runs, so it frees what the function manages itself.
    emit_managed_frees(main, function_, prefix);

    const std::string& data = node().data();
    // A Half or BFloat result leaves as its bit pattern (bit_pattern_scalars.h).
    const types::IType& result = function_.return_type();
    const auto returned = [&](const std::string& value) {
        if (!crosses_as_bits(result)) return value;
        return as_bits(value, language_extension_.primitive_type(result.primitive_type()));
    };
    if (node().is_data()) {
        check_printable_name(data);
        if (function_.is_external(data)) {
            check_printable_name(prefix);
            main << "return &" << prefix << data << ";" << std::endl;
        } else {
            main << "return " << returned(data) << ";" << std::endl;
        }
        return;
    }
    if (!data.empty()) check_literal("Return constant ", data, *node().type());
    if (data == symbolic::__nullptr__()->get_name()) {
        main << (language_extension_.language() == "C" ? "return NULL;" : "return nullptr;")
             << std::endl;
        return;
    }
    main << "return " << (data.empty() ? data : returned(data)) << ";" << std::endl;
}

} // namespace velk::codegen
