#include "library_nodes/math/blas/dot_node_dispatcher_blas.h"

#include <ostream>

namespace velk::math::blas {

DotNodeDispatcher_BLAS::DotNodeDispatcher_BLAS(codegen::LanguageExtension& language_extension,
                                               const Function& function,
                                               const data_flow::DataFlowGraph& data_flow_graph,
                                               const DotNode& node)
    : LibraryNodeDispatcher(language_extension, function, data_flow_graph, node) {}

void DotNodeDispatcher_BLAS::dispatch_code(codegen::PrettyPrinter& main, codegen::PrettyPrinter&,
                                           codegen::CodeSnippetFactory&) {
    const auto& node = static_cast<const DotNode&>(node_);
    const codegen::LanguageExtension& ext = language_extension_;
    main << "{" << std::endl;
    main.setIndent(main.indent() + 4);
    const std::string routine = cblas_routine(node.precision(), "dot");
    main << node.output(0) << " = " << routine << "(" << ext.expression(node.n()) << ", "
         << node.input(0) << ", " << ext.expression(node.incx()) << ", " << node.input(1)
         << ", " << ext.expression(node.incy()) << ");" << std::endl;
    main.setIndent(main.indent() - 4);
    main << "}" << std::endl;
}

} // namespace velk::math::blas
