#pragma once

#include "codegen/code_snippet_factory.h"
#include "codegen/instrumentation/instrumentation_info.h"
#include "codegen/language_extensions/language_extension.h"
#include "codegen/pretty_printer.h"
#include "ir/structured_control_flow/control_flow_node.h"

namespace velk {
class StructuredVELK;
namespace analysis {
class AnalysisManager;
}
} // namespace velk

namespace velk::codegen {

class ArgCapturePlan;
class InstrumentationPlan;

// The emitter of one node of the structured control-flow tree, alive for one emission.
// `dispatch` frames the node's own code (`dispatch_node`) with the capture and
// instrumentation hooks of the run's plans; the capture text encloses the timing text.
class NodeDispatcher {
public:
    NodeDispatcher(LanguageExtension& language_extension, StructuredVELK& function,
                   analysis::AnalysisManager& analysis_manager,
                   structured_control_flow::ControlFlowNode& node,
                   InstrumentationPlan& instrumentation_plan, ArgCapturePlan& arg_capture_plan);
    NodeDispatcher(const NodeDispatcher&) = delete;
    NodeDispatcher& operator=(const NodeDispatcher&) = delete;

    // Hooks around the framed code; the value begin_node returns is handed to end_node.
    virtual bool begin_node(PrettyPrinter& main);
    virtual void end_node(PrettyPrinter& main, bool applied);

    // The node as an instrumented region: its id, "unknown", "SEQUENTIAL", no loop summary
    // and no metrics unless a dispatcher knows better.
    virtual InstrumentationInfo instrumentation_info() const;

    virtual ~NodeDispatcher() = default;

    // The node's own statements; called only by dispatch.
    virtual void dispatch_node(PrettyPrinter& main, PrettyPrinter& globals,
                               CodeSnippetFactory& snippets) = 0;

    virtual void dispatch(PrettyPrinter& main, PrettyPrinter& globals,
                          CodeSnippetFactory& snippets);

protected:
    structured_control_flow::ControlFlowNode& node_;
    LanguageExtension& language_extension_;
    StructuredVELK& function_;
    InstrumentationPlan& instrumentation_plan_;
    ArgCapturePlan& arg_capture_plan_;
    analysis::AnalysisManager& analysis_manager_;
};

// A dispatcher of one node kind, which has the node at hand with its own type.
template <class Node>
class NodeDispatcherOf : public NodeDispatcher {
public:
    NodeDispatcherOf(LanguageExtension& language_extension, StructuredVELK& function,
                     analysis::AnalysisManager& analysis_manager, Node& node,
                     InstrumentationPlan& instrumentation_plan, ArgCapturePlan& arg_capture_plan)
        : NodeDispatcher(language_extension, function, analysis_manager, node,
                         instrumentation_plan, arg_capture_plan) {}

protected:
    Node& node() const { return static_cast<Node&>(node_); }
};

} // namespace velk::codegen
