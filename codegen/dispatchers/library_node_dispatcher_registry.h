#pragma once

#include <functional>
#include <memory>
#include <string>

#include "codegen/dispatchers/factory_table.h"
#include "codegen/dispatchers/library_node_dispatcher.h"

namespace velk::codegen {

using LibraryNodeDispatcherFactory = std::function<std::unique_ptr<LibraryNodeDispatcher>(
    LanguageExtension&, const Function&, const data_flow::DataFlowGraph&,
    const data_flow::LibraryNode&)>;

// The process-wide factories of library-node emitters, keyed by the node's code, "::" and its
// implementation type ("Memcpy::" for the empty implementation type).
class LibraryNodeDispatcherRegistry {
public:
    static LibraryNodeDispatcherRegistry& instance();

    // The key of a node kind and implementation.
    static std::string key(const data_flow::LibraryNodeCode& code,
                           const data_flow::ImplementationType& implementation_type);

    // Ignored when the key already has a factory.
    void register_library_node_dispatcher(const std::string& key,
                                          LibraryNodeDispatcherFactory factory);
    // Empty when none is registered.
    LibraryNodeDispatcherFactory get_library_node_dispatcher(const std::string& key) const;

private:
    LibraryNodeDispatcherRegistry() = default;
    FactoryTable<std::string, LibraryNodeDispatcherFactory> table_;
};

} // namespace velk::codegen
