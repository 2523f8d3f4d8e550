#pragma once

#include <memory>

#include "codegen/dispatchers/node_dispatcher.h"
#include "ir/structured_control_flow/map.h"

namespace velk::codegen {

// The registered dispatcher of every map: hands the whole map, framing included, to the
// emitter registered for the map's schedule type. Throws std::runtime_error
// "Unsupported map schedule type: " + name when no back end registered that name.
class SchedTypeMapDispatcher : public NodeDispatcherOf<structured_control_flow::Map> {
public:
    using NodeDispatcherOf::NodeDispatcherOf;

    InstrumentationInfo instrumentation_info() const override;

    // Never reached through dispatch; throws std::runtime_error.
    void dispatch_node(PrettyPrinter& main, PrettyPrinter& globals,
                       CodeSnippetFactory& snippets) override;

    void dispatch(PrettyPrinter& main, PrettyPrinter& globals,
                  CodeSnippetFactory& snippets) override;

private:
    std::unique_ptr<NodeDispatcher> delegate() const;
};

} // namespace velk::codegen
