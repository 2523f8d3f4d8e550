/*
 * Renders one library node as C++ text, so that tests can check what its registered emitter
 * writes. The emitter is looked up by the node's code and implementation type, built for that
 * node, and run once.
 */
#pragma once

#include <string>

#include "codegen/code_snippet_factory.h"
#include "codegen/dispatchers/library_node_dispatcher_registry.h"
#include "codegen/language_extensions/cpp_language_extension.h"
#include "codegen/pretty_printer.h"
#include "ir/data_flow/library_node.h"
#include "ir/structured_velk.h"
#include "codegen/dispatchers/register_default_dispatchers.h"

namespace velk::math::test {

// The node's own statements (dispatch_code) or its whole frame (dispatch), as the registered
// emitter writes them in C++.
inline std::string emit(const StructuredVELK& function, const data_flow::LibraryNode& node,
                        bool whole_frame = false) {
    // The lookup below finds emitters in the registry, so they have to be registered first.
    codegen::register_default_dispatchers();
    codegen::CPPLanguageExtension extension(function, "");
    codegen::PrettyPrinter main;
    codegen::PrettyPrinter globals;
    codegen::CodeSnippetFactory snippets;
    auto factory = codegen::LibraryNodeDispatcherRegistry::instance().get_library_node_dispatcher(
        codegen::LibraryNodeDispatcherRegistry::key(node.code(), node.implementation_type()));
    auto dispatcher = factory(extension, function, node.get_parent(), node);
    if (whole_frame) {
        dispatcher->dispatch(main, globals, snippets);
    } else {
        dispatcher->dispatch_code(main, globals, snippets);
    }
    // What the emitter put into globals or snippets is not part of the result.
    return main.str();
}

} // namespace velk::math::test
