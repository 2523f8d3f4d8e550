#pragma once

#include "codegen/dispatchers/library_node_dispatcher.h"
#include "library_nodes/math/cmath/cmath_node.h"

namespace velk::math::cmath {

// Emits a C math node as one assignment of the call over the connector locals of the common
// frame; the text is the same in every target language. Half and BFloat values are passed to
// the float function, except to nextafter and nexttoward, whose step is taken in the element's
// own type. Tests: tests/python/test_cmath.py::test_half_and_bfloat_step_to_their_own_neighbours.
class CMathNodeDispatcher : public codegen::LibraryNodeDispatcher {
public:
    CMathNodeDispatcher(codegen::LanguageExtension& language_extension, const Function& function,
                        const data_flow::DataFlowGraph& data_flow_graph, const CMathNode& node);

    // Refuses frexp and modf (CMathNode::check_callable) before writing anything.
    void dispatch_code(codegen::PrettyPrinter& main, codegen::PrettyPrinter& globals,
                       codegen::CodeSnippetFactory& snippets) override;

private:
    // nextafter and nexttoward of Half and BFloat values, stepping in the element's own type.
    static void step_in_own_type(codegen::PrettyPrinter& main, const CMathNode& node);
};

} // namespace velk::math::cmath
