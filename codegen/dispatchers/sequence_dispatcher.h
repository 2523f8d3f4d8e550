#pragma once

#include "codegen/dispatchers/node_dispatcher.h"
#include "ir/structured_control_flow/sequence.h"

namespace velk::codegen {

// A sequence: each child one level deeper, each transition with assignments as a braced
// group of symbol assignments after its child.
class SequenceDispatcher : public NodeDispatcherOf<structured_control_flow::Sequence> {
public:
    using NodeDispatcherOf::NodeDispatcherOf;

    void dispatch_node(PrettyPrinter& main, PrettyPrinter& globals,
                       CodeSnippetFactory& snippets) override;
};

} // namespace velk::codegen
