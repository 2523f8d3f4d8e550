#pragma once

#include "codegen/dispatchers/node_dispatcher.h"
#include "ir/structured_control_flow/return.h"

namespace velk::codegen {

// A return: the epilogues of the timed and captured regions it leaves (their own framing
// after the region's code would never run), the frees of the managed containers, then the
// return statement.
class ReturnDispatcher : public NodeDispatcherOf<structured_control_flow::Return> {
public:
    using NodeDispatcherOf::NodeDispatcherOf;

    void dispatch_node(PrettyPrinter& main, PrettyPrinter& globals,
                       CodeSnippetFactory& snippets) override;

private:
    // The return itself and every node around it that a plan frames, innermost first.
    void close_enclosing_regions(PrettyPrinter& main);
};

} // namespace velk::codegen
