#pragma once

// The two registrations every library-node kind makes: its emitter under code "::"
// implementation type, and its JSON converter under its code. Each family of kinds calls
// these from its own registration functions.

#include <memory>

#include "codegen/dispatchers/library_node_dispatcher_registry.h"
#include "ir/data_flow/library_node.h"
#include "serializer/library_node_serializer_registry.h"

namespace velk::library_nodes {

// The factory refuses a node of another class with std::bad_cast.
template <class Dispatcher, class Node>
void register_dispatcher(
    codegen::LibraryNodeDispatcherRegistry& registry, const data_flow::LibraryNodeCode& code,
    const data_flow::ImplementationType& implementation_type = data_flow::ImplementationType_NONE) {
    registry.register_library_node_dispatcher(
        codegen::LibraryNodeDispatcherRegistry::key(code, implementation_type),
        [](codegen::LanguageExtension& language_extension, const Function& function,
           const data_flow::DataFlowGraph& graph,
           const data_flow::LibraryNode& node) -> std::unique_ptr<codegen::LibraryNodeDispatcher> {
            return std::make_unique<Dispatcher>(language_extension, function, graph,
                                                dynamic_cast<const Node&>(node));
        });
}

template <class Serializer>
void register_serializer(serializer::LibraryNodeSerializerRegistry& registry,
                         const data_flow::LibraryNodeCode& code) {
    registry.register_library_node_serializer(
        code.value(), []() -> std::unique_ptr<serializer::LibraryNodeSerializer> {
            return std::make_unique<Serializer>();
        });
}

} // namespace velk::library_nodes
