#pragma once

#include "codegen/dispatchers/node_dispatcher.h"
#include "ir/structured_control_flow/if_else.h"

namespace velk::codegen {

// An if / else-if chain, every case with its own condition; no plain else.
class IfElseDispatcher : public NodeDispatcherOf<structured_control_flow::IfElse> {
public:
    using NodeDispatcherOf::NodeDispatcherOf;

    void dispatch_node(PrettyPrinter& main, PrettyPrinter& globals,
                       CodeSnippetFactory& snippets) override;
};

} // namespace velk::codegen
