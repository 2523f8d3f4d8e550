#pragma once

#include "codegen/dispatchers/library_node_dispatcher.h"
#include "library_nodes/math/blas/gemm_node.h"

namespace velk::math::blas {

// Emits a matrix-multiplication node of implementation type "BLAS" as one call of the CBLAS
// gemm routine of its precision, over the connector locals of the common frame. Sizes that
// are not positive integers are tested first, since BLAS refuses negative ones: where m or n
// is not positive nothing runs, and where k is not positive C becomes beta * C (0 for beta
// 0) without the call, as in the loops the node expands into. Where a size or leading
// dimension may lie beyond a C int, or a leading dimension below its minimum, the call runs
// only after a test of those, and loops compute the product otherwise (gemm_loops.h).
class GEMMNodeDispatcher_BLAS : public codegen::LibraryNodeDispatcher {
public:
    GEMMNodeDispatcher_BLAS(codegen::LanguageExtension& language_extension,
                            const Function& function,
                            const data_flow::DataFlowGraph& data_flow_graph,
                            const GEMMNode& node);

    // After the opening brace and before the call, throws std::runtime_error for a value
    // the CBLAS interface does not have: "Invalid BLAS_Precision value" (anything but h, s,
    // d), "Invalid BLAS_Layout value" (a layout other than 101 and 102, which would otherwise
    // be read as some layout) or "Invalid BLAS_Transpose value".
    void dispatch_code(codegen::PrettyPrinter& main, codegen::PrettyPrinter& globals,
                       codegen::CodeSnippetFactory& snippets) override;
};

} // namespace velk::math::blas
