/*
 * Keeps one process-wide table from schedule-type names to map emitter factories.
 */
#include "codegen/dispatchers/map_dispatcher_registry.h"

namespace velk::codegen {

MapDispatcherRegistry& MapDispatcherRegistry::instance() {
    static MapDispatcherRegistry registry;
    return registry;
}

void MapDispatcherRegistry::register_map_dispatcher(const std::string& name,
                                                    MapDispatcherFactory factory) {
    table_.insert(name, std::move(factory));
}

MapDispatcherFactory MapDispatcherRegistry::get_map_dispatcher(const std::string& name) const {
    // An unknown name yields an empty std::function, so callers must test the result before
    // calling it.
    return table_.find(name);
}

} // namespace velk::codegen
