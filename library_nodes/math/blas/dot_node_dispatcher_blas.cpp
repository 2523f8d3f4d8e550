#include "library_nodes/math/blas/dot_node_dispatcher_blas.h"

#include <ostream>
#include <string>

#include "library_nodes/math/blas/blas_call_guard.h"

namespace velk::math::blas {

namespace {

// The offset of element `i` of a vector of n elements with increment inc, as BLAS places it: a
// negative increment walks from the far end.
std::string element(const codegen::LanguageExtension& ext, const std::string& i,
                    const symbolic::Expression& n, const symbolic::Expression& inc) {
    const std::string step = ext.expression(inc);
    const std::string forward = i + " * (" + step + ")";
    // Negated as a long long: the negation of the least int does not fit an int.
    const std::string backward =
        "((" + ext.expression(n) + ") - 1 - " + i + ") * -(long long)(" + step + ")";
    if (!symcore::is_a<symcore::Integer>(*inc)) {
        return "(" + step + ") >= 0 ? " + forward + " : " + backward;
    }
    return symcore::down_cast<symcore::Integer>(*inc).is_negative() ? backward : forward;
}

} // namespace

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
    // CBLAS has no half-precision routine: such a node runs as the loop.
    const bool has_routine = node.precision() != BLAS_Precision::h;
    const std::string routine = has_routine ? cblas_routine(node.precision(), "dot") : "";
    const std::string out = node.output(0);
    // BLAS takes n and the increments as C ints, and places the far end of each vector at an
    // int offset; beyond one, the loop of the expansion computes the sum (n below 1 gives 0
    // either way).
    BLASCallGuard guard(ext);
    for (const symbolic::Expression& e : {node.n(), node.incx(), node.incy()}) guard.fits_int(e);
    for (const symbolic::Expression& inc : {node.incx(), node.incy()}) {
        guard.far_end_fits_int(node.n(), inc);
    }
    const std::string condition = guard.condition();
    const auto loop = [&] {
        const std::string i = "__tovan_i";
        main << out << " = 0;" << std::endl;
        main << "for (long long " << i << " = 0; " << i << " < (" << ext.expression(node.n())
             << "); ++" << i << ") {" << std::endl;
        main << "    " << out << " = " << node.input(0) << "["
             << element(ext, i, node.n(), node.incx()) << "] * " << node.input(1) << "["
             << element(ext, i, node.n(), node.incy()) << "] + " << out << ";" << std::endl;
        main << "}" << std::endl;
    };
    if (guard.never() || !has_routine) {
        loop();
    } else {
        if (!condition.empty()) {
            main << "if (" << condition << ") {" << std::endl;
            main.setIndent(main.indent() + 4);
        }
        main << out << " = " << routine << "(" << ext.expression(node.n()) << ", "
             << node.input(0) << ", " << ext.expression(node.incx()) << ", " << node.input(1)
             << ", " << ext.expression(node.incy()) << ");" << std::endl;
        if (!condition.empty()) {
            main.setIndent(main.indent() - 4);
            main << "} else {" << std::endl;
            main.setIndent(main.indent() + 4);
            loop();
            main.setIndent(main.indent() - 4);
            main << "}" << std::endl;
        }
    }
    main.setIndent(main.indent() - 4);
    main << "}" << std::endl;
}

} // namespace velk::math::blas
