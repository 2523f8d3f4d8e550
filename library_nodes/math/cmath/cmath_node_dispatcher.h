#pragma once

#include "codegen/dispatchers/library_node_dispatcher.h"
#include "library_nodes/math/cmath/cmath_node.h"

namespace velk::math::cmath {

// Emits a C math node as one assignment of the call over the connector locals of the common
// frame; the text is the same in every target language.
class CMathNodeDispatcher : public codegen::LibraryNodeDispatcher {
public:
    CMathNodeDispatcher(codegen::LanguageExtension& language_extension, const Function& function,
                        const data_flow::DataFlowGraph& data_flow_graph, const CMathNode& node);

    // Refuses frexp and modf (CMathNode::check_callable) before writing anything.
    void dispatch_code(codegen::PrettyPrinter& main, codegen::PrettyPrinter& globals,
                       codegen::CodeSnippetFactory& snippets) override;
};

} // namespace velk::math::cmath
