#pragma once

#include "codegen/dispatchers/node_dispatcher.h"
#include "ir/structured_control_flow/continue.h"

namespace velk::codegen {

// A jump to the next iteration of the innermost loop.
class ContinueDispatcher : public NodeDispatcherOf<structured_control_flow::Continue> {
public:
    using NodeDispatcherOf::NodeDispatcherOf;

    void dispatch_node(PrettyPrinter& main, PrettyPrinter& globals,
                       CodeSnippetFactory& snippets) override;
};

} // namespace velk::codegen
