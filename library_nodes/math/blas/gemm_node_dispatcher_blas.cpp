#include "library_nodes/math/blas/gemm_node_dispatcher_blas.h"

#include <ostream>

namespace velk::math::blas {

GEMMNodeDispatcher_BLAS::GEMMNodeDispatcher_BLAS(codegen::LanguageExtension& language_extension,
                                                 const Function& function,
                                                 const data_flow::DataFlowGraph& data_flow_graph,
                                                 const GEMMNode& node)
    : LibraryNodeDispatcher(language_extension, function, data_flow_graph, node) {}

void GEMMNodeDispatcher_BLAS::dispatch_code(codegen::PrettyPrinter& main,
                                            codegen::PrettyPrinter&,
                                            codegen::CodeSnippetFactory&) {
    const auto& node = static_cast<const GEMMNode&>(node_);
    const codegen::LanguageExtension& ext = language_extension_;
    main << "{" << std::endl;
    main.setIndent(main.indent() + 4);
    const std::string routine = cblas_routine(node.precision(), "gemm");
    const std::string layout = cblas_text(node.layout());
    const std::string trans_a = cblas_text(node.trans_a());
    const std::string trans_b = cblas_text(node.trans_b());
    main << routine << "(" << layout << ", " << trans_a << ", " << trans_b << ", "
         << ext.expression(node.m()) << ", " << ext.expression(node.n()) << ", "
         << ext.expression(node.k()) << ", __alpha, __A, " << ext.expression(node.lda())
         << ", __B, " << ext.expression(node.ldb()) << ", __beta, __C, "
         << ext.expression(node.ldc()) << ");" << std::endl;
    main.setIndent(main.indent() - 4);
    main << "}" << std::endl;
}

} // namespace velk::math::blas
