#include "library_nodes/math/blas/gemm_node_dispatcher_blas.h"

#include <ostream>
#include <string>
#include <vector>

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
    const std::string routine = cblas_routine(node.precision(), "gemm");
    const std::string layout = cblas_text(node.layout());
    const std::string trans_a = cblas_text(node.trans_a());
    const std::string trans_b = cblas_text(node.trans_b());
    const std::string m = ext.expression(node.m());
    const std::string n = ext.expression(node.n());
    const std::string k = ext.expression(node.k());
    const std::string ldc = ext.expression(node.ldc());
    const auto call = [&] {
        main << routine << "(" << layout << ", " << trans_a << ", " << trans_b << ", " << m
             << ", " << n << ", " << k << ", __alpha, __A, " << ext.expression(node.lda())
             << ", __B, " << ext.expression(node.ldb()) << ", __beta, __C, " << ldc << ");"
             << std::endl;
    };
    // BLAS refuses negative sizes (the reference library ends the process, others leave C
    // as it was); the loops the node expands into run no iteration there. So an empty C is
    // left alone and k <= 0 gives beta * C, computed here, where C is never read for beta 0.
    const auto scale_c = [&] {
        const std::string index = node.layout() == BLAS_Layout::RowMajor
                                      ? "__tovan_i * (" + ldc + ") + __tovan_j"
                                      : "__tovan_i + __tovan_j * (" + ldc + ")";
        main << "for (long long __tovan_i = 0; __tovan_i < (" << m << "); ++__tovan_i) {"
             << std::endl;
        main << "    for (long long __tovan_j = 0; __tovan_j < (" << n << "); ++__tovan_j) {"
             << std::endl;
        main << "        __C[" << index << "] = __beta == 0 ? 0 : __beta * __C[" << index
             << "];" << std::endl;
        main << "    }" << std::endl;
        main << "}" << std::endl;
    };
    const auto open = [&](const std::string& condition) {
        main << "if (" << condition << ") {" << std::endl;
        main.setIndent(main.indent() + 4);
    };
    const auto close = [&] {
        main.setIndent(main.indent() - 4);
        main << "}" << std::endl;
    };

    const Sign m_sign = sign_of(node.m());
    const Sign n_sign = sign_of(node.n());
    const Sign k_sign = sign_of(node.k());
    if (m_sign != Sign::NotPositive && n_sign != Sign::NotPositive) {
        std::vector<std::string> tests;
        if (m_sign == Sign::Unknown) tests.push_back("(" + m + ") > 0");
        if (n_sign == Sign::Unknown) tests.push_back("(" + n + ") > 0");
        if (!tests.empty()) open(tests.size() == 1 ? tests[0] : tests[0] + " && " + tests[1]);
        if (k_sign == Sign::Positive) {
            call();
        } else if (k_sign == Sign::NotPositive) {
            scale_c();
        } else {
            open("(" + k + ") > 0");
            call();
            main.setIndent(main.indent() - 4);
            main << "} else {" << std::endl;
            main.setIndent(main.indent() + 4);
            scale_c();
            close();
        }
        if (!tests.empty()) close();
    }
    main.setIndent(main.indent() - 4);
    main << "}" << std::endl;
}

} // namespace velk::math::blas
