#include "library_nodes/math/cmath/cmath_node_dispatcher.h"

#include <ostream>

namespace velk::math::cmath {

CMathNodeDispatcher::CMathNodeDispatcher(codegen::LanguageExtension& language_extension,
                                         const Function& function,
                                         const data_flow::DataFlowGraph& data_flow_graph,
                                         const CMathNode& node)
    : LibraryNodeDispatcher(language_extension, function, data_flow_graph, node) {}

void CMathNodeDispatcher::dispatch_code(codegen::PrettyPrinter& main, codegen::PrettyPrinter&,
                                        codegen::CodeSnippetFactory&) {
    const auto& node = static_cast<const CMathNode&>(node_);
    node.check_callable();
    main << "{" << std::endl;
    main.setIndent(main.indent() + 4);
    main << node.output(0) << " = " << node.name() << "(";
    for (std::size_t i = 0; i < node.inputs().size(); ++i) {
        main << (i == 0 ? "" : ", ") << node.input(i);
    }
    main << ");" << std::endl;
    main.setIndent(main.indent() - 4);
    main << "}" << std::endl;
}

} // namespace velk::math::cmath
