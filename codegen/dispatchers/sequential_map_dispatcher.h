#pragma once

#include "codegen/dispatchers/node_dispatcher.h"
#include "ir/structured_control_flow/map.h"

namespace velk::codegen {

// A map of schedule type "SEQUENTIAL": an ordinary for loop under a comment line.
class SequentialMapDispatcher : public NodeDispatcherOf<structured_control_flow::Map> {
public:
    using NodeDispatcherOf::NodeDispatcherOf;

    void dispatch_node(PrettyPrinter& main, PrettyPrinter& globals,
                       CodeSnippetFactory& snippets) override;

    InstrumentationInfo instrumentation_info() const override;
};

} // namespace velk::codegen
