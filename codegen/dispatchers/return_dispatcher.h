#pragma once

#include "codegen/dispatchers/node_dispatcher.h"
#include "ir/structured_control_flow/return.h"

namespace velk::codegen {

// A return: the frees of the managed containers, then the return statement.
class ReturnDispatcher : public NodeDispatcherOf<structured_control_flow::Return> {
public:
    using NodeDispatcherOf::NodeDispatcherOf;

    void dispatch_node(PrettyPrinter& main, PrettyPrinter& globals,
                       CodeSnippetFactory& snippets) override;
};

} // namespace velk::codegen
