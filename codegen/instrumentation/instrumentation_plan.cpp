/*
 * Chooses the regions of a function to be timed and writes the runtime calls around each. The plan
 * holds a map from element to event set; begin_instrumentation fills a metadata record, obtains a
 * handle from it and enters the region, and end_instrumentation leaves the region, reports the
 * metrics and releases the handle. Nothing is remembered between the two calls: they are tied
 * together only by local names derived from the function name and the element id. The text written
 * at the end must therefore lie in a scope of the generated code where the handle is still
 * visible.
 */
#include "codegen/instrumentation/instrumentation_plan.h"

#include <iostream>
#include <ostream>
#include <string>

#include "analysis/analysis_manager.h"
#include "analysis/loop_analysis.h"
#include "codegen/c_string_literal.h"
#include "ir/structured_control_flow/map.h"
#include "ir/structured_velk.h"

namespace velk::codegen {

namespace {

const char* event_set_constant(InstrumentationEventType type) {
    // There is no default label, so a compiler can warn when an enumerator is added without a
    // case; the return after the switch covers values outside the enumerators.
    switch (type) {
    case InstrumentationEventType::CPU: return "__TOVAN_EVENT_SET_CPU";
    case InstrumentationEventType::CUDA: return "__TOVAN_EVENT_SET_CUDA";
    case InstrumentationEventType::NONE: return "__TOVAN_EVENT_SET_NONE";
    }
    return "__TOVAN_EVENT_SET_NONE";
}

// Absent keys are normal: only dumped functions carry them.
std::string metadata_or_empty(const Function& function, const std::string& key) {
    const auto& metadata = function.metadata();
    auto it = metadata.find(key);
    return it == metadata.end() ? std::string() : it->second;
}

// "<function>_<element id>": the region id, also the stem of the record and handle names.
std::string region_uuid(const Function& function, const Element& element) {
    return function.name() + "_" + std::to_string(element.element_id());
}

} // namespace

std::unique_ptr<InstrumentationPlan> InstrumentationPlan::none(StructuredVELK& function) {
    // The constructor is protected, which std::make_unique cannot reach, hence the plain new.
    return std::unique_ptr<InstrumentationPlan>(new InstrumentationPlan(function, {}));
}

std::unique_ptr<InstrumentationPlan> InstrumentationPlan::outermost_loops_plan(
    StructuredVELK& function) {
    // The manager lives only as long as this call, and so must any use of the analysis taken from
    // it; the plan keeps just node pointers and event types.
    analysis::AnalysisManager analysis_manager(function);
    auto& loops = analysis_manager.get<analysis::LoopAnalysis>();
    Regions regions;
    for (structured_control_flow::ControlFlowNode* loop : loops.outermost_loops()) {
        auto* map = dynamic_cast<structured_control_flow::Map*>(loop);
        // The cast gives null for a loop that is not a map, and the test stops there; such loops,
        // and maps with any other schedule, get the CPU event set.
        const bool cuda = map && map->schedule_type().value() == "CUDA";
        regions.try_emplace(loop,
                            cuda ? InstrumentationEventType::CUDA : InstrumentationEventType::CPU);
    }
    std::cout << "Created instrumentation plan for " << regions.size() << " nodes." << std::endl;
    return std::unique_ptr<InstrumentationPlan>(new InstrumentationPlan(function, std::move(regions)));
}

void InstrumentationPlan::begin_instrumentation(const Element& element, PrettyPrinter& main,
                                                LanguageExtension&,
                                                const InstrumentationInfo& info) const {
    const std::string velk_file = metadata_or_empty(function_, "velk_file");
    const std::string arg_capture_path = metadata_or_empty(function_, "arg_capture_path");
    const std::string features_file = metadata_or_empty(function_, "features_file");
    const std::string opt_report_file = metadata_or_empty(function_, "opt_report_file");
    const DebugInfo& debug = element.debug_info();
    const analysis::LoopInfo& loop = info.loop_info();

    // For function "kernel" and element 7 this is kernel_7, which makes the record
    // __tovan_kernel_7_md and the handle __tovan_kernel_7_id.
    const std::string uuid = region_uuid(function_, element);
    // Locals of the function: under the reserved prefix, so no container takes their names.
    const std::string record = "__tovan_" + uuid + "_md";
    const std::string handle = "__tovan_" + uuid + "_id";

    // Declared without an initializer, so the assignments below have to come before the init call
    // that receives its address.
    main << "__tovan_metadata_t " << record << ";" << std::endl;
    auto text = [&](const char* field, const std::string& value) {
        main << record << "." << field << " = " << c_string_literal(value) << ";" << std::endl;
    };
    auto number = [&](const char* field, auto value) {
        main << record << "." << field << " = " << value << ";" << std::endl;
    };
    // Turned into an int first, so the field gets 1 or 0 whatever way the printer spells a bool.
    auto flag = [&](const char* field, bool value) { number(field, value ? 1 : 0); };

    text("file_name", debug.filename());
    text("function_name", debug.function());
    number("line_begin", debug.start_line());
    number("line_end", debug.end_line());
    number("column_begin", debug.start_column());
    number("column_end", debug.end_column());
    text("velk_name", function_.name());
    text("velk_file", velk_file);
    text("arg_capture_path", arg_capture_path);
    text("features_file", features_file);
    text("opt_report_file", opt_report_file);
    number("element_id", info.element_id());
    text("element_type", info.element_type().value());
    text("target_type", info.target_type().value());
    number("loopnest_index", loop.loopnest_index);
    number("num_loops", loop.num_loops);
    number("num_maps", loop.num_maps);
    number("num_fors", loop.num_fors);
    number("num_whiles", loop.num_whiles);
    number("max_depth", loop.max_depth);
    flag("is_perfectly_nested", loop.is_perfectly_nested);
    flag("is_perfectly_parallel", loop.is_perfectly_parallel);
    flag("is_elementwise", loop.is_elementwise);
    flag("has_side_effects", loop.has_side_effects);
    text("region_uuid", uuid);

    const InstrumentationEventType event_type = regions_.at(&element);
    // The handle exists only from here on, and the enter call needs it. A CPU region of element 7
    // in "kernel" gives: long long __tovan_kernel_7_id =
    // __tovan_instrumentation_init(&__tovan_kernel_7_md, __TOVAN_EVENT_SET_CPU);
    main << "long long " << handle << " = __tovan_instrumentation_init(&" << record << ", "
         << event_set_constant(event_type) << ");" << std::endl;
    main << "__tovan_instrumentation_enter(" << handle << ");" << std::endl;
}

void InstrumentationPlan::end_instrumentation(const Element& element, PrettyPrinter& main,
                                              LanguageExtension&,
                                              const InstrumentationInfo& info) const {
    (void)regions_.at(&element);
    // Has to spell the name exactly as begin_instrumentation declares it; a change to the prefix
    // or suffix must be made in both places.
    const std::string handle = "__tovan_" + region_uuid(function_, element) + "_id";
    // Leaving comes first, so that evaluating the metric expressions falls outside the stretch
    // between enter and exit.
    main << "__tovan_instrumentation_exit(" << handle << ");" << std::endl;
    // The expressions are evaluated after the region, so they see the values variables have by
    // then. The map is unordered: the order of these lines is unspecified, and nothing may depend
    // on it.
    for (const auto& [name, value] : info.metrics()) {
        main << "__tovan_instrumentation_metric(" << handle << ", \"" << name << "\", " << value
             << ");" << std::endl;
    }
    // Last, because the exit and metric calls still use the handle.
    main << "__tovan_instrumentation_finalize(" << handle << ");" << std::endl;
}

} // namespace velk::codegen
