#pragma once

#include "codegen/code_snippet_factory.h"
#include "codegen/language_extensions/language_extension.h"
#include "codegen/pretty_printer.h"
#include "ir/data_flow/data_flow_graph.h"
#include "ir/data_flow/library_node.h"
#include "ir/data_flow/memlet.h"
#include "ir/data_flow/tasklet.h"
#include "ir/function.h"

namespace velk::codegen {

class InstrumentationPlan;

// The code of one data-flow graph, node by node in the graph's deterministic topological
// order: a braced group per tasklet, the registered emitter's code per library node, and a
// braced assignment per reference or dereference memlet leaving an access node.
class DataFlowDispatcher {
public:
    DataFlowDispatcher(LanguageExtension& language_extension, const Function& function,
                       const data_flow::DataFlowGraph& data_flow_graph,
                       const InstrumentationPlan& instrumentation_plan);

    void dispatch(PrettyPrinter& main, PrettyPrinter& globals, CodeSnippetFactory& snippets);

    void dispatch_tasklet(PrettyPrinter& main, const data_flow::Tasklet& tasklet);
    void dispatch_library_node(PrettyPrinter& main, PrettyPrinter& globals,
                               CodeSnippetFactory& snippets, const data_flow::LibraryNode& node);
    void dispatch_ref(PrettyPrinter& main, const data_flow::Memlet& memlet);
    void dispatch_deref_src(PrettyPrinter& main, const data_flow::Memlet& memlet);
    void dispatch_deref_dst(PrettyPrinter& main, const data_flow::Memlet& memlet);

private:
    // A dereference memlet between a plain value and a pointer to one: reading copies what the
    // pointer points to into the value, writing the other way. Values of a type copied by
    // bytes go through memcpy, the rest through the pointer cast to the memlet's base type. A
    // reference or function value type is refused with the message given.
    void write_dereference(PrettyPrinter& main, const data_flow::Memlet& memlet,
                           const types::IType& type, const data_flow::AccessNode& value,
                           const data_flow::AccessNode& pointer, bool reading,
                           const char* refused);

    LanguageExtension& language_extension_;
    const Function& function_;
    const data_flow::DataFlowGraph& data_flow_graph_;
    const InstrumentationPlan& instrumentation_plan_;
};

} // namespace velk::codegen
