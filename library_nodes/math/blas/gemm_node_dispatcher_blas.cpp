#include "library_nodes/math/blas/gemm_node_dispatcher_blas.h"

#include <ostream>
#include <string>
#include <vector>

#include "library_nodes/math/blas/blas_call_guard.h"
#include "library_nodes/math/blas/gemm_loops.h"

namespace velk::math::blas {

namespace {

enum class Sign { Positive, NotPositive, Unknown };

// Only integers are known here; anything else is tested when the code runs.
Sign sign_of(const symbolic::Expression& e) {
    if (!symcore::is_a<symcore::Integer>(*e)) return Sign::Unknown;
    return symcore::down_cast<symcore::Integer>(*e).is_positive() ? Sign::Positive
                                                                  : Sign::NotPositive;
}

} // namespace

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
    // CBLAS has no half-precision routine: such a node runs as the loops.
    const bool has_routine = node.precision() != BLAS_Precision::h;
    const std::string routine = has_routine ? cblas_routine(node.precision(), "gemm") : "";
    const std::string layout = cblas_text(node.layout());
    const std::string trans_a = cblas_text(node.trans_a());
    const std::string trans_b = cblas_text(node.trans_b());
    const std::string m = ext.expression(node.m());
    const std::string n = ext.expression(node.n());
    const std::string k = ext.expression(node.k());
    const auto open = [&](const std::string& condition) {
        main << "if (" << condition << ") {" << std::endl;
        main.setIndent(main.indent() + 4);
    };
    const auto otherwise = [&] {
        main.setIndent(main.indent() - 4);
        main << "} else {" << std::endl;
        main.setIndent(main.indent() + 4);
    };
    const auto close = [&] {
        main.setIndent(main.indent() - 4);
        main << "}" << std::endl;
    };
    // Where m, n and k are positive, BLAS takes them and the leading dimensions as C ints;
    // where one is beyond an int, the loops compute what the call would not.
    const auto product = [&] {
        BLASCallGuard guard(ext);
        for (const symbolic::Expression& size : {node.m(), node.n(), node.k()}) {
            guard.at_most_int_max(size);
        }
        for (const GEMMNode::LeadingDimension& ld : node.leading_dimensions()) {
            guard.at_most_int_max(ld.value);
        }
        const std::string condition = guard.condition();
        if (guard.never() || !has_routine) {
            emit_gemm_loops(main, ext, node, true);
            return;
        }
        if (!condition.empty()) open(condition);
        main << routine << "(" << layout << ", " << trans_a << ", " << trans_b << ", " << m
             << ", " << n << ", " << k << ", __alpha, __A, " << ext.expression(node.lda())
             << ", __B, " << ext.expression(node.ldb()) << ", __beta, __C, "
             << ext.expression(node.ldc()) << ");" << std::endl;
        if (!condition.empty()) {
            otherwise();
            emit_gemm_loops(main, ext, node, true);
            close();
        }
    };

    // A leading dimension below its minimum: BLAS refuses the call and C keeps its values, on
    // every path, as in the expansion.
    const symbolic::Condition bounds = library_nodes::run_time_test(node.parameter_bounds());
    // BLAS refuses negative sizes (the reference library ends the process, others leave C
    // as it was); the loops the node expands into run no iteration there. So an empty C is
    // left alone and k <= 0 gives beta * C, computed here, where C is never read for beta 0.
    const Sign m_sign = sign_of(node.m());
    const Sign n_sign = sign_of(node.n());
    const Sign k_sign = sign_of(node.k());
    if (m_sign != Sign::NotPositive && n_sign != Sign::NotPositive &&
        !symbolic::is_false(bounds)) {
        if (!symbolic::is_true(bounds)) open(ext.expression(bounds));
        std::vector<std::string> tests;
        if (m_sign == Sign::Unknown) tests.push_back("(" + m + ") > 0");
        if (n_sign == Sign::Unknown) tests.push_back("(" + n + ") > 0");
        if (!tests.empty()) open(tests.size() == 1 ? tests[0] : tests[0] + " && " + tests[1]);
        if (k_sign == Sign::Positive) {
            product();
        } else if (k_sign == Sign::NotPositive) {
            emit_gemm_loops(main, ext, node, false);
        } else {
            open("(" + k + ") > 0");
            product();
            otherwise();
            emit_gemm_loops(main, ext, node, false);
            close();
        }
        if (!tests.empty()) close();
        if (!symbolic::is_true(bounds)) close();
    }
    main.setIndent(main.indent() - 4);
    main << "}" << std::endl;
}

} // namespace velk::math::blas
