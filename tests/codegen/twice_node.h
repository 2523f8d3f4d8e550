#pragma once

#include <memory>
#include <ostream>

#include "codegen/dispatchers/library_node_dispatcher.h"
#include "codegen/dispatchers/library_node_dispatcher_registry.h"
#include "ir/data_flow/data_flow_fixture.h"

namespace velk::test_support {

// A library-node kind of the tests, code "TestTwice": doubles its input "_in" into its output
// "_out" through the common library-node frame. Nodes are TestLibraryNode with that code.
class TwiceDispatcher : public codegen::LibraryNodeDispatcher {
public:
    using LibraryNodeDispatcher::LibraryNodeDispatcher;
    void dispatch_code(codegen::PrettyPrinter& main, codegen::PrettyPrinter&,
                       codegen::CodeSnippetFactory&) override {
        main << "_out = 2 * _in;" << std::endl;
    }
};

inline void register_twice() {
    codegen::LibraryNodeDispatcherRegistry::instance().register_library_node_dispatcher(
        "TestTwice::", [](codegen::LanguageExtension& l, const Function& f,
                          const data_flow::DataFlowGraph& g, const data_flow::LibraryNode& n) {
            return std::make_unique<TwiceDispatcher>(l, f, g,
                                                     dynamic_cast<const TestLibraryNode&>(n));
        });
}

} // namespace velk::test_support
