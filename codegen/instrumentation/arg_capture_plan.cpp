#include "codegen/instrumentation/arg_capture_plan.h"

#include <ostream>

#include "ir/structured_velk.h"

namespace velk::codegen {

std::unique_ptr<ArgCapturePlan> ArgCapturePlan::none(StructuredVELK& function) {
    return std::unique_ptr<ArgCapturePlan>(new ArgCapturePlan(function, {}));
}

void ArgCapturePlan::begin_instrumentation(const structured_control_flow::ControlFlowNode& node,
                                           PrettyPrinter& main,
                                           LanguageExtension& extension) const {
    const std::string id = std::to_string(node.element_id());
    main << "const bool __tovan_cap_en_" << id << " = __tovan_capture_enter(__capture_ctx, " << id
         << ");" << std::endl;
    main << "if (__tovan_cap_en_" << id << ")" << "{" << std::endl;
    emit_arg_captures(main, extension, regions_.at(&node), false, id);
    main << "}" << std::endl;
}

void ArgCapturePlan::end_instrumentation(const structured_control_flow::ControlFlowNode& node,
                                         PrettyPrinter& main, LanguageExtension& extension) const {
    const std::string id = std::to_string(node.element_id());
    main << "if (__tovan_cap_en_" << id << ")" << "{" << std::endl;
    emit_arg_captures(main, extension, regions_.at(&node), true, id);
    main << "}" << std::endl;
    // Outside the condition: the runtime closes the region whether or not it was recorded.
    main << "__tovan_capture_end(__capture_ctx);" << std::endl;
}

void ArgCapturePlan::emit_arg_captures(PrettyPrinter& main, LanguageExtension& extension,
                                       const Variables& variables, bool after,
                                       std::string region_id) const {
    for (const auto& [name, plan] : variables) {
        if (after ? !plan.capture_output : !plan.capture_input) continue;
        std::string printed = name;
        symbolic::Expression size = plan.size;
        if (plan.is_external) {
            // Externals are globals under the prefixed name, in the size expression as well.
            const std::string& prefix = extension.externals_prefix();
            printed = prefix + name;
            size = symbolic::subs(size, symbolic::symbol(name), symbolic::symbol(printed));
        }
        main << "\t__tovan_capture_raw(" << "__capture_ctx, " << plan.arg_idx << ", "
             << (plan.is_scalar || plan.is_external ? "&" : "") << printed << ", "
             << extension.expression(size) << ", " << static_cast<unsigned>(plan.inner_type)
             << ", " << (after ? "true" : "false") << ", " << region_id << ");" << std::endl;
    }
}

} // namespace velk::codegen
