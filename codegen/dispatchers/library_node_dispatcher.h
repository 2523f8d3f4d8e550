#pragma once

#include "codegen/code_snippet_factory.h"
#include "codegen/instrumentation/instrumentation_info.h"
#include "codegen/language_extensions/language_extension.h"
#include "codegen/pretty_printer.h"
#include "ir/data_flow/data_flow_graph.h"
#include "ir/data_flow/library_node.h"
#include "ir/function.h"

namespace velk::codegen {

// The emitter of one library node, alive for one emission. The default `dispatch` is the
// common frame of every kind: one braced group that loads the inputs into locals named after
// the connectors, pre-loads the outputs, lets the kind write its statements (`dispatch_code`)
// and stores the outputs back. Kinds whose code does not fit the frame override `dispatch`.
class LibraryNodeDispatcher {
public:
    LibraryNodeDispatcher(LanguageExtension& language_extension, const Function& function,
                          const data_flow::DataFlowGraph& data_flow_graph,
                          const data_flow::LibraryNode& node);
    LibraryNodeDispatcher(const LibraryNodeDispatcher&) = delete;
    LibraryNodeDispatcher& operator=(const LibraryNodeDispatcher&) = delete;

    virtual ~LibraryNodeDispatcher() = default;

    virtual bool begin_node(PrettyPrinter& main);
    virtual void end_node(PrettyPrinter& main, bool applied);

    virtual void dispatch(PrettyPrinter& main, PrettyPrinter& globals,
                          CodeSnippetFactory& snippets);

    // The node's own statements over the connector locals; nothing by default.
    virtual void dispatch_code(PrettyPrinter& main, PrettyPrinter& globals,
                               CodeSnippetFactory& snippets);

    // The node as an instrumented region: its id, "unknown", "SEQUENTIAL", no loop summary
    // and no metrics unless a kind knows better.
    virtual InstrumentationInfo instrumentation_info() const;

protected:
    // The memlet that stores output connector `index`, for kinds whose code writes or reads
    // that local; InvalidVELKException when there is none, since the frame then declares no
    // such local.
    const data_flow::Memlet& output_memlet(std::size_t index) const;

    LanguageExtension& language_extension_;
    const Function& function_;
    const data_flow::DataFlowGraph& data_flow_graph_;
    const data_flow::LibraryNode& node_;
};

} // namespace velk::codegen
