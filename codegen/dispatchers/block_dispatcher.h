#pragma once

#include "codegen/dispatchers/node_dispatcher.h"
#include "ir/structured_control_flow/block.h"

namespace velk::codegen {

// A block: the code of its data-flow graph, nothing at all for an empty graph.
class BlockDispatcher : public NodeDispatcherOf<structured_control_flow::Block> {
public:
    using NodeDispatcherOf::NodeDispatcherOf;

    void dispatch_node(PrettyPrinter& main, PrettyPrinter& globals,
                       CodeSnippetFactory& snippets) override;
};

} // namespace velk::codegen
