/*
 * Decides which arguments of a region are recorded on entry and exit, and prints the runtime calls
 * that do it. A factory function picks the regions, and create_capture_plan turns each region's
 * arguments into a table of variables by name. During emission, begin_instrumentation and
 * end_instrumentation look that table up by node and pass it to emit_arg_captures. The two must be
 * called as a pair for a node, since the exit text uses a flag declared by the entry text.
 */
#include "codegen/instrumentation/arg_capture_plan.h"

#include <iostream>
#include <ostream>

#include "analysis/analysis_manager.h"
#include "analysis/arguments_analysis.h"
#include "analysis/loop_analysis.h"
#include "analysis/type_analysis.h"
#include "codegen/c_string_literal.h"
#include "ir/structured_velk.h"
#include "types/contiguous_type.h"
#include "types/utils.h"

namespace velk::codegen {

std::unique_ptr<ArgCapturePlan> ArgCapturePlan::none(StructuredVELK& function) {
    return std::unique_ptr<ArgCapturePlan>(new ArgCapturePlan(function, {}));
}

std::unique_ptr<ArgCapturePlan> ArgCapturePlan::root(StructuredVELK& function) {
    // The analyses are needed only while planning; the plan is constructed from the function and
    // the finished regions, without this manager.
    analysis::AnalysisManager analysis_manager(function);
    Regions regions;
    regions.emplace(&function.root(),
                    create_capture_plan(function, analysis_manager, function.root()));
    return std::unique_ptr<ArgCapturePlan>(new ArgCapturePlan(function, std::move(regions)));
}

std::unique_ptr<ArgCapturePlan> ArgCapturePlan::outermost_loops_plan(StructuredVELK& function) {
    analysis::AnalysisManager analysis_manager(function);
    auto& loops = analysis_manager.get<analysis::LoopAnalysis>();
    Regions regions;
    for (structured_control_flow::ControlFlowNode* loop : loops.outermost_loops()) {
        // A loop listed twice is planned once. The emplace would keep the first entry anyway, but
        // only after the analysis and its console message had been repeated.
        if (regions.contains(loop)) continue;
        regions.emplace(loop, create_capture_plan(function, analysis_manager, *loop));
    }
    return std::unique_ptr<ArgCapturePlan>(new ArgCapturePlan(function, std::move(regions)));
}

ArgCapturePlan::Variables ArgCapturePlan::create_capture_plan(
    StructuredVELK& function, analysis::AnalysisManager& analysis_manager,
    structured_control_flow::ControlFlowNode& node) {
    auto& arguments_analysis = analysis_manager.get<analysis::ArgumentsAnalysis>();
    // An empty result means that nothing of this region is recorded. The factory functions still
    // enter the node in the regions, with an empty table.
    if (!arguments_analysis.inferred_types(analysis_manager, node)) return {};
    if (!arguments_analysis.argument_size_known(analysis_manager, node, true)) return {};
    // By name, in byte order: the order that gives each argument its index.
    const auto& arguments = arguments_analysis.arguments(analysis_manager, node);

    // The runtime copies size bytes from the address: only a contiguous layout can be recorded.
    const analysis::TypeAnalysis type_analysis(function, &node, analysis_manager);
    for (const auto& [name, argument] : arguments) {
        const types::IType* outer = type_analysis.get_outer_type(name);
        if (outer == nullptr || !types::is_contiguous_type(*outer, function)) return {};
    }

    Variables variables;
    int index = 0;
    bool all_entered = true;
    for (const auto& [name, argument] : arguments) {
        // Functions have no data to record and take no index. With arguments A, f and x, where f
        // is a function, A gets 0 and x gets 1.
        if (function.type(name).type_id() == types::TypeID::Function) continue;
        const bool entered = add_capture_plan(analysis_manager, node, name, argument, index,
                                              function.is_external(name),
                                              type_analysis.get_outer_type(name), variables);
        all_entered = all_entered && entered;
        ++index;
    }
    // Capture is all or nothing here: one argument that could not be entered discards the others
    // too. An argument with an omission reason counts as entered, so it does not cause this, and
    // it is included in the number printed below.
    if (!all_entered) return {};
    std::cout << "Created capture plan for " << variables.size() << " arguments." << std::endl;
    return variables;
}

bool ArgCapturePlan::add_capture_plan(StructuredVELK& function,
                                      analysis::AnalysisManager& analysis_manager,
                                      structured_control_flow::ControlFlowNode& node,
                                      const std::string& name,
                                      const analysis::RegionArgument& argument, int index,
                                      bool is_external, Variables& variables) {
    // Builds the type analysis for a single argument. create_capture_plan calls the other overload
    // instead, so that one analysis serves all its arguments.
    const analysis::TypeAnalysis type_analysis(function, &node, analysis_manager);
    return add_capture_plan(analysis_manager, node, name, argument, index, is_external,
                            type_analysis.get_outer_type(name), variables);
}

bool ArgCapturePlan::add_capture_plan(analysis::AnalysisManager& analysis_manager,
                                      structured_control_flow::ControlFlowNode& node,
                                      const std::string& name,
                                      const analysis::RegionArgument& argument, int index,
                                      bool is_external, const types::IType* outer_type,
                                      Variables& variables) {
    if (outer_type == nullptr) return false;
    const types::PrimitiveType inner =
        types::peel_to_innermost_element(*outer_type, -100).primitive_type();
    // Without a concrete element type there is nothing to tag the recorded bytes with, so the
    // argument is refused.
    if (inner == types::PrimitiveType::Void) return false;

    const auto& sizes = analysis_manager.get<analysis::ArgumentsAnalysis>().argument_sizes(
        analysis_manager, node, true);
    symbolic::Expression size;
    if (auto it = sizes.find(name); it != sizes.end()) {
        size = it->second;
    } else if (argument.is_scalar) {
        // A scalar is recorded whole: its own size stands in for a missing entry.
        size = types::get_type_size(*outer_type, false);
    }
    std::string omitted;
    // A missing size is treated by kind. A scalar fails, which makes create_capture_plan drop the
    // region's whole plan; any other argument is entered with a reason, so the rest of the region
    // can still be recorded.
    if (size.is_null()) {
        if (argument.is_scalar) return false;
        omitted = "the extent of " + name + " is not known from its accesses";
    }

    // An existing entry for the name is left untouched, its omission reason included, and the call
    // still reports success.
    auto [entry, added] = variables.try_emplace(
        name, CaptureVarPlan(argument.is_used, argument.is_output, index, is_external, inner,
                             size, argument.is_scalar));
    if (added) entry->second.omitted = std::move(omitted);
    return true;
}

void ArgCapturePlan::begin_instrumentation(const structured_control_flow::ControlFlowNode& node,
                                           PrettyPrinter& main,
                                           LanguageExtension& extension) const {
    const std::string id = std::to_string(node.element_id());
    // The element id makes the flag's name distinct per region, so nested regions do not clash.
    // For element 7 this declares __tovan_cap_en_7, which the epilogue tests, so both texts must
    // land where that name is visible.
    main << "const bool __tovan_cap_en_" << id << " = __tovan_capture_enter(__capture_ctx, " << id
         << ");" << std::endl;
    main << "if (__tovan_cap_en_" << id << ")" << "{" << std::endl;
    // The at lookup throws for a node that has no region, so callers ask should_instrument first.
    emit_arg_captures(main, extension, regions_.at(&node), false, id);
    main << "}" << std::endl;
}

void ArgCapturePlan::end_instrumentation(const structured_control_flow::ControlFlowNode& node,
                                         PrettyPrinter& main, LanguageExtension& extension) const {
    const std::string id = std::to_string(node.element_id());
    main << "if (__tovan_cap_en_" << id << ")" << "{" << std::endl;
    // Exit values are taken before the region is closed below, while the runtime still has it
    // open.
    emit_arg_captures(main, extension, regions_.at(&node), true, id);
    main << "}" << std::endl;
    // Outside the condition: the runtime closes the region whether or not it was recorded.
    main << "__tovan_capture_end(__capture_ctx);" << std::endl;
}

void ArgCapturePlan::emit_arg_captures(PrettyPrinter& main, LanguageExtension& extension,
                                       const Variables& variables, bool after,
                                       std::string region_id) const {
    for (const auto& [name, plan] : variables) {
        if (!plan.omitted.empty()) {
            // The omission is reported once, on entry. The exit pass skips the argument silently,
            // and neither pass reaches the size expression, which is null for it.
            if (!after) {
                main << "\t__tovan_capture_omit(__capture_ctx, " << plan.arg_idx << ", "
                     << c_string_literal(plan.omitted) << ", " << region_id << ");" << std::endl;
            }
            continue;
        }
        // Entry and exit are filtered separately. An argument with both flags set is recorded
        // twice under the same index, told apart by the true or false printed near the end of the
        // call.
        if (after ? !plan.capture_output : !plan.capture_input) continue;
        std::string printed = name;
        symbolic::Expression size = plan.size;
        if (plan.is_external) {
            // Externals are globals under the prefixed name, in the size expression as well.
            const std::string& prefix = extension.externals_prefix();
            printed = prefix + name;
            size = symbolic::subs(size, symbolic::symbol(name), symbolic::symbol(printed));
        }
        // The runtime needs an address. A scalar or an external global is named as an object, so
        // it takes an ampersand; other arguments are passed by name as they stand. A local scalar
        // x with index 1 in region 7 is passed as &x, with false on entry, true on exit, and 7
        // last.
        main << "\t__tovan_capture_raw(" << "__capture_ctx, " << plan.arg_idx << ", "
             << (plan.is_scalar || plan.is_external ? "&" : "") << printed << ", "
             << extension.expression(size) << ", " << static_cast<unsigned>(plan.inner_type)
             << ", " << (after ? "true" : "false") << ", " << region_id << ");" << std::endl;
    }
}

} // namespace velk::codegen
