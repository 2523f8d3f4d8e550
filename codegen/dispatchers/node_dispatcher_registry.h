#pragma once

#include <functional>
#include <memory>
#include <typeindex>

#include "codegen/dispatchers/factory_table.h"
#include "codegen/dispatchers/node_dispatcher.h"

namespace velk::codegen {

using NodeDispatcherFactory = std::function<std::unique_ptr<NodeDispatcher>(
    LanguageExtension&, StructuredVELK&, analysis::AnalysisManager&,
    structured_control_flow::ControlFlowNode&, InstrumentationPlan&, ArgCapturePlan&)>;

// The process-wide factories of control-flow dispatchers, keyed by the exact dynamic type of
// the node (a subclass is a key of its own).
class NodeDispatcherRegistry {
public:
    static NodeDispatcherRegistry& instance();

    // Ignored when the type already has a factory.
    void register_dispatcher(std::type_index type, NodeDispatcherFactory factory);
    // Empty when none is registered.
    NodeDispatcherFactory get_dispatcher(std::type_index type) const;

private:
    NodeDispatcherRegistry() = default;
    FactoryTable<std::type_index, NodeDispatcherFactory> table_;
};

// The dispatcher of the node, made by the factory registered for its dynamic type; the caller
// owns it. Throws std::runtime_error "Unsupported control flow node: " + type name.
std::unique_ptr<NodeDispatcher> create_dispatcher(LanguageExtension& language_extension,
                                                  StructuredVELK& function,
                                                  analysis::AnalysisManager& analysis_manager,
                                                  structured_control_flow::ControlFlowNode& node,
                                                  InstrumentationPlan& instrumentation_plan,
                                                  ArgCapturePlan& arg_capture_plan);

} // namespace velk::codegen
