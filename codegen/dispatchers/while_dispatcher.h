#pragma once

#include "codegen/dispatchers/node_dispatcher.h"
#include "ir/structured_control_flow/while.h"

namespace velk::codegen {

// An endless loop, left through a break or a return in its body.
class WhileDispatcher : public NodeDispatcherOf<structured_control_flow::While> {
public:
    using NodeDispatcherOf::NodeDispatcherOf;

    void dispatch_node(PrettyPrinter& main, PrettyPrinter& globals,
                       CodeSnippetFactory& snippets) override;

    InstrumentationInfo instrumentation_info() const override;
};

} // namespace velk::codegen
