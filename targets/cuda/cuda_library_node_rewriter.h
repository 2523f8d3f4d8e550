#pragma once

// Gives the single- and double-precision DOT and GEMM nodes of a function scheduled for CUDA
// the implementation "CUBLASWithTransfers", so that they run as cuBLAS calls that move their
// operands themselves; a GEMM with a literal dimension of 1 keeps its implementation. A node
// inside a "CUDA" map is left alone: it is expanded inside the kernel, where a host call
// cannot stand (cuda_library_node_rewriter_test: "NodesInKernelsStay"). Reports no change.

#include <optional>
#include <string>

#include "ir/data_flow/library_node.h"
#include "ir/structured_control_flow/visitor.h"
#include "passes/visitor_pass.h"
#include "types/primitive_type.h"

namespace velk {
namespace math::blas {
class GEMMNode;
}

namespace cuda {

class CudaLibraryNodeRewriter : public visitor::StructuredVELKVisitor {
public:
    CudaLibraryNodeRewriter(builder::StructuredVELKBuilder& builder,
                            analysis::AnalysisManager& analysis_manager);

    // Rewrites the BLAS nodes of the block; always false.
    bool accept(structured_control_flow::Block& block) override;

    // The implementation for a node computing in `type`, or none.
    std::optional<data_flow::ImplementationType> try_library_node_implementation(
        const data_flow::LibraryNode& node, types::PrimitiveType type);
    std::optional<data_flow::ImplementationType> try_cublas_gemm_node_implementation(
        const math::blas::GEMMNode& node, types::PrimitiveType type);
};

}  // namespace cuda

template <>
inline std::string passes::VisitorPass<cuda::CudaLibraryNodeRewriter>::name() const {
    return "CudaLibraryNodeRewriterPass";
}

}  // namespace velk
