/*
 * Finds the dispatcher for a node at run time: the node's dynamic class is the key, a stored
 * factory is the value, and the factory builds the dispatcher. Registration has to come before the
 * first create_dispatcher call for that class, since a failed lookup ends the emission with an
 * exception.
 */
#include "codegen/dispatchers/node_dispatcher_registry.h"

#include <cxxabi.h>

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <typeinfo>

namespace velk::codegen {

namespace {

std::string type_name(const std::type_info& type) {
    int status = 0;
    // With null buffer arguments the demangler allocates the result with malloc, hence std::free
    // below. It returns null on failure, and the raw name is then used.
    char* demangled = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
    if (demangled == nullptr) return type.name();
    std::string name(demangled);
    std::free(demangled);
    return name;
}

} // namespace

NodeDispatcherRegistry& NodeDispatcherRegistry::instance() {
    static NodeDispatcherRegistry registry;
    return registry;
}

void NodeDispatcherRegistry::register_dispatcher(std::type_index type,
                                                 NodeDispatcherFactory factory) {
    table_.insert(type, std::move(factory));
}

NodeDispatcherFactory NodeDispatcherRegistry::get_dispatcher(std::type_index type) const {
    return table_.find(type);
}

std::unique_ptr<NodeDispatcher> create_dispatcher(LanguageExtension& language_extension,
                                                  StructuredVELK& function,
                                                  analysis::AnalysisManager& analysis_manager,
                                                  structured_control_flow::ControlFlowNode& node,
                                                  InstrumentationPlan& instrumentation_plan,
                                                  ArgCapturePlan& arg_capture_plan) {
    // For a reference to a polymorphic class, typeid yields the dynamic type, so the lookup sees
    // the concrete node class and not ControlFlowNode.
    const std::type_info& type = typeid(node);
    NodeDispatcherFactory factory = NodeDispatcherRegistry::instance().get_dispatcher(type);
    if (!factory) throw std::runtime_error("Unsupported control flow node: " + type_name(type));
    return factory(language_extension, function, analysis_manager, node, instrumentation_plan,
                   arg_capture_plan);
}

} // namespace velk::codegen
