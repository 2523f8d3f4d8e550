/*
 * Emits one control-flow node framed by the text its plans ask for. The nesting in dispatch is
 * fixed: begin_node, capture prologue, timing prologue, the node's own statements, then timing
 * epilogue, capture epilogue and end_node. The default hooks print nothing and describe the node
 * as a plain sequential region, so a derived dispatcher overrides just the parts that differ.
 */
#include "codegen/dispatchers/node_dispatcher.h"

#include <optional>

#include "codegen/instrumentation/arg_capture_plan.h"
#include "codegen/instrumentation/instrumentation_plan.h"

namespace velk::codegen {

NodeDispatcher::NodeDispatcher(LanguageExtension& language_extension, StructuredVELK& function,
                               analysis::AnalysisManager& analysis_manager,
                               structured_control_flow::ControlFlowNode& node,
                               InstrumentationPlan& instrumentation_plan,
                               ArgCapturePlan& arg_capture_plan)
    : node_(node), language_extension_(language_extension), function_(function),
      instrumentation_plan_(instrumentation_plan), arg_capture_plan_(arg_capture_plan),
      analysis_manager_(analysis_manager) {}

bool NodeDispatcher::begin_node(PrettyPrinter&) {
    return false;
}

void NodeDispatcher::end_node(PrettyPrinter&, bool) {}

InstrumentationInfo NodeDispatcher::instrumentation_info() const {
    return InstrumentationInfo(node_.element_id(), ElementType_Unknown, TargetType_SEQUENTIAL,
                               analysis::LoopInfo{}, {});
}

void NodeDispatcher::dispatch(PrettyPrinter& main, PrettyPrinter& globals,
                              CodeSnippetFactory& snippets) {
    const bool applied = begin_node(main);

    if (arg_capture_plan_.should_instrument(node_)) {
        arg_capture_plan_.begin_instrumentation(node_, main, language_extension_);
    }

    // The region information may run analyses, so it is computed only for timed nodes, once.
    const bool instrumented = instrumentation_plan_.should_instrument(node_);
    // One object serves both the prologue and the epilogue, so the two describe the region
    // identically. It stays empty for an untimed node, and the same flag guards its later use.
    std::optional<InstrumentationInfo> info;
    if (instrumented) {
        info.emplace(instrumentation_info());
        instrumentation_plan_.begin_instrumentation(node_, main, language_extension_, *info);
    }

    dispatch_node(main, globals, snippets);

    if (instrumented) {
        instrumentation_plan_.end_instrumentation(node_, main, language_extension_, *info);
    }
    // The answer has to match the one given before the node's code, because the epilogue tests a
    // constant that the capture prologue declared.
    if (arg_capture_plan_.should_instrument(node_)) {
        arg_capture_plan_.end_instrumentation(node_, main, language_extension_);
    }

    end_node(main, applied);
}

} // namespace velk::codegen
