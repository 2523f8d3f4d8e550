#pragma once

#include <vector>

#include <cstdint>
#include <memory>

#include "library_nodes/math/blas/blas_node.h"
#include "symbolic/symbolic.h"

namespace velk::math::blas {

inline constexpr StringEnumConstant LibraryNodeType_DOT = StringEnumConstant::of<"DOT">();

// __out = the sum over i < n of __x[i * incx] * __y[i * incy]: the BLAS dot product of two
// strided vectors. With the implementation type "BLAS" it is emitted as a CBLAS call; without
// one it expands into a sequential loop of fused multiply-adds where it can, and is emitted
// as the CBLAS call otherwise.
class DotNode : public BLASNode {
public:
    DotNode(std::uint64_t element_id, const DebugInfo& debug_info, graph::Vertex vertex,
            data_flow::DataFlowGraph& parent,
            const data_flow::ImplementationType& implementation_type, BLAS_Precision precision,
            const symbolic::Expression& n, const symbolic::Expression& incx,
            const symbolic::Expression& incy);

    const symbolic::Expression& n() const { return n_; }
    const symbolic::Expression& incx() const { return incx_; }
    const symbolic::Expression& incy() const { return incy_; }

    // The code-node rules, then x, y and the result of the precision's element type
    // (BLASNode::check_precision), x and y carried whole and the result a scalar
    // (BLASNode::check_operand_kinds).
    void validate(const Function& function) const override;
    void replace(symbolic::Expression old, symbolic::Expression new_) override;
    std::unique_ptr<data_flow::DataFlowNode> clone(std::uint64_t element_id, graph::Vertex vertex,
                                                   data_flow::DataFlowGraph& parent) const override;
    std::vector<symbolic::Expression> integer_parameters() const override;
    // n multiplications and n - 1 additions.
    symbolic::Expression flop() const override;

    // Replaces the node's block by a loop. Declines (false, nothing changed) unless the block
    // holds only the node and its three operands, the operands are read and written whole
    // (no subsets), x and y are vectors and the output a scalar of a floating-point type, and
    // both increments are provably non-negative: the loop indexes from the start of each
    // vector, which matches the BLAS routine only for those.
    bool expand(builder::StructuredVELKBuilder& builder,
                analysis::AnalysisManager& analysis_manager) override;

private:
    symbolic::Expression n_;
    symbolic::Expression incx_;
    symbolic::Expression incy_;
};

} // namespace velk::math::blas
