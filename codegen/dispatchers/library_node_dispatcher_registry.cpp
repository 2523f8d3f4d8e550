/*
 * Keeps one process-wide table from string keys to library-node emitter factories, leaving the
 * first-registration rule and locking to FactoryTable.
 */
#include "codegen/dispatchers/library_node_dispatcher_registry.h"

namespace velk::codegen {

LibraryNodeDispatcherRegistry& LibraryNodeDispatcherRegistry::instance() {
    // Built on the first call, so registrations made during static initialisation find a ready
    // table.
    static LibraryNodeDispatcherRegistry registry;
    return registry;
}

std::string
LibraryNodeDispatcherRegistry::key(const data_flow::LibraryNodeCode& code,
                                   const data_flow::ImplementationType& implementation_type) {
    return code.value() + "::" + implementation_type.value();
}

void LibraryNodeDispatcherRegistry::register_library_node_dispatcher(
    const std::string& key, LibraryNodeDispatcherFactory factory) {
    table_.insert(key, std::move(factory));
}

LibraryNodeDispatcherFactory
LibraryNodeDispatcherRegistry::get_library_node_dispatcher(const std::string& key) const {
    return table_.find(key);
}

} // namespace velk::codegen
