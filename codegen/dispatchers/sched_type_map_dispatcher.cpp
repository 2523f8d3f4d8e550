/*
 * Resolves a map's schedule type to its emitter at the moment it is needed and forwards to it.
 * Both the region description and the full dispatch go through delegate, which asks for a
 * dispatcher on every call and keeps none.
 */
#include "codegen/dispatchers/sched_type_map_dispatcher.h"

#include <stdexcept>

#include "codegen/dispatchers/map_dispatcher_registry.h"

namespace velk::codegen {

std::unique_ptr<NodeDispatcher> SchedTypeMapDispatcher::delegate() const {
    const std::string& name = node().schedule_type().value();
    MapDispatcherFactory factory = MapDispatcherRegistry::instance().get_map_dispatcher(name);
    if (!factory) throw std::runtime_error("Unsupported map schedule type: " + name);
    return factory(language_extension_, function_, analysis_manager_, node(), instrumentation_plan_,
                   arg_capture_plan_);
}

InstrumentationInfo SchedTypeMapDispatcher::instrumentation_info() const {
    // ReturnDispatcher asks for this when it closes a timed map around a return, so the answer
    // must be the one the delegate itself uses when it opens the region.
    return delegate()->instrumentation_info();
}

void SchedTypeMapDispatcher::dispatch_node(PrettyPrinter&, PrettyPrinter&, CodeSnippetFactory&) {
    throw std::runtime_error("MapDispatcher::dispatch_node not implemented");
}

// The delegate frames the map itself, with its own region information, so the map is framed
// exactly once.
void SchedTypeMapDispatcher::dispatch(PrettyPrinter& main, PrettyPrinter& globals,
                                      CodeSnippetFactory& snippets) {
    delegate()->dispatch(main, globals, snippets);
}

} // namespace velk::codegen
