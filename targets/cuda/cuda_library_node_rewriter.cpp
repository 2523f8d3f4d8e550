/*
 * Switches eligible BLAS nodes to cuBLAS by setting their implementation type in place. For each
 * block, accept picks out the BLAS nodes, makes sure the block is not inside a kernel, and asks
 * try_library_node_implementation for a choice. That method filters by precision and node code and
 * passes GEMM nodes on to a test of their dimensions. An empty optional at any stage leaves the
 * node as it was.
 */
#include "targets/cuda/cuda_library_node_rewriter.h"

#include "analysis/analysis_manager.h"
#include "analysis/scope_analysis.h"
#include "ir/structured_control_flow/block.h"
#include "ir/structured_control_flow/map.h"
#include "library_nodes/math/blas/blas_node.h"
#include "library_nodes/math/blas/dot_node.h"
#include "library_nodes/math/blas/gemm_node.h"
#include "targets/cuda/schedule_type_cuda.h"

namespace velk::cuda {

namespace scf = structured_control_flow;
using math::blas::BLASNode;
using math::blas::GEMMNode;

namespace {

bool inside_kernel(const scf::Block& block, analysis::AnalysisManager& analysis_manager) {
    // A CUDA map at any depth above the block counts, even with sequential loops or branches in
    // between.
    for (const scf::ControlFlowNode* scope :
         analysis_manager.get<analysis::ScopeAnalysis>().ancestor_scopes(&block)) {
        const auto* map = dynamic_cast<const scf::Map*>(scope);
        if (map != nullptr && map->schedule_type().value() == ScheduleType_CUDA::value()) {
            return true;
        }
    }
    return false;
}

}  // namespace

CudaLibraryNodeRewriter::CudaLibraryNodeRewriter(builder::StructuredVELKBuilder& builder,
                                                 analysis::AnalysisManager& analysis_manager)
    : StructuredVELKVisitor(builder, analysis_manager) {}

bool CudaLibraryNodeRewriter::accept(scf::Block& block) {
    // The nodes of a block share their enclosing scopes, so the walk upwards is made once, and
    // only when the block holds a BLAS node. It comes before the first assignment, so a block
    // inside a kernel is left wholly unchanged.
    bool checked_kernel = false;
    for (data_flow::LibraryNode* node : block.dataflow().library_nodes()) {
        auto* blas = dynamic_cast<BLASNode*>(node);
        if (blas == nullptr) continue;
        if (!checked_kernel) {
            if (inside_kernel(block, analysis_manager_)) return false;
            checked_kernel = true;
        }
        if (auto implementation =
                try_library_node_implementation(*blas, blas->scalar_primitive())) {
            blas->implementation_type() = *implementation;
        }
    }
    return false;
}

std::optional<data_flow::ImplementationType>
CudaLibraryNodeRewriter::try_library_node_implementation(const data_flow::LibraryNode& node,
                                                         types::PrimitiveType type) {
    if (type != types::PrimitiveType::Float && type != types::PrimitiveType::Double) {
        return std::nullopt;
    }
    if (node.code() == math::blas::LibraryNodeType_GEMM) {
        // The cast is unchecked and relies on the node code: a node carrying the GEMM code must be
        // a GEMMNode.
        return try_cublas_gemm_node_implementation(static_cast<const GEMMNode&>(node), type);
    }
    if (node.code() == math::blas::LibraryNodeType_DOT) {
        return data_flow::ImplementationType(data_flow::ImplementationType_CUBLASWithTransfers);
    }
    return std::nullopt;
}

std::optional<data_flow::ImplementationType>
CudaLibraryNodeRewriter::try_cublas_gemm_node_implementation(const GEMMNode& node,
                                                             types::PrimitiveType) {
    // Only a dimension that is symbolically 1 is caught. With m = 64, n = 1, k = 64 the result is
    // empty, while a dimension N that happens to be 1 at run time still gets cuBLAS.
    for (const symbolic::Expression* dimension : {&node.m(), &node.n(), &node.k()}) {
        if (symbolic::eq(*dimension, symbolic::one())) return std::nullopt;
    }
    return data_flow::ImplementationType(data_flow::ImplementationType_CUBLASWithTransfers);
}

}  // namespace velk::cuda
