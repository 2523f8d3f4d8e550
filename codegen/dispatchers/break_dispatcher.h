#pragma once

#include "codegen/dispatchers/node_dispatcher.h"
#include "ir/structured_control_flow/break.h"

namespace velk::codegen {

// A break out of the innermost loop.
class BreakDispatcher : public NodeDispatcherOf<structured_control_flow::Break> {
public:
    using NodeDispatcherOf::NodeDispatcherOf;

    void dispatch_node(PrettyPrinter& main, PrettyPrinter& globals,
                       CodeSnippetFactory& snippets) override;
};

} // namespace velk::codegen
