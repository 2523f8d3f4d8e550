#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "library_nodes/math/blas/blas_node.h"
#include "library_nodes/parameter_bound.h"
#include "symbolic/symbolic.h"

namespace velk::math::blas {

inline constexpr StringEnumConstant LibraryNodeType_GEMM = StringEnumConstant::of<"GEMM">();

// C <- alpha * op(A) * op(B) + beta * C: the BLAS matrix product. C is m x n, op(A) m x k and
// op(B) k x n, each matrix addressed through its leading dimension in the node's layout. The
// input "__C" brings C's old value and the output "__C" takes the result. With the
// implementation type "BLAS" it is emitted as a CBLAS call; without one, untransposed
// row-major nodes expand into a nest of two sequential maps around a loop, and the others are
// emitted as the CBLAS call too.
class GEMMNode : public BLASNode {
public:
    GEMMNode(std::uint64_t element_id, const DebugInfo& debug_info, graph::Vertex vertex,
             data_flow::DataFlowGraph& parent,
             const data_flow::ImplementationType& implementation_type, BLAS_Precision precision,
             BLAS_Layout layout, BLAS_Transpose trans_a, BLAS_Transpose trans_b,
             const symbolic::Expression& m, const symbolic::Expression& n,
             const symbolic::Expression& k, const symbolic::Expression& lda,
             const symbolic::Expression& ldb, const symbolic::Expression& ldc);

    BLAS_Layout layout() const { return layout_; }
    BLAS_Transpose trans_a() const { return trans_a_; }
    BLAS_Transpose trans_b() const { return trans_b_; }
    const symbolic::Expression& m() const { return m_; }
    const symbolic::Expression& n() const { return n_; }
    const symbolic::Expression& k() const { return k_; }
    const symbolic::Expression& lda() const { return lda_; }
    const symbolic::Expression& ldb() const { return ldb_; }
    const symbolic::Expression& ldc() const { return ldc_; }

    // A leading dimension and the length of the stored lines it steps over: rows in row-major,
    // columns in column-major order, of A and B as given, before op(). BLAS wants it at least
    // max(1, extent).
    struct LeadingDimension {
        std::string field;  // "lda", "ldb", "ldc"
        symbolic::Expression value;
        std::string extent_name;  // "m", "n", "k"
        symbolic::Expression extent;
        symbolic::Expression lines;  // how many lines the matrix stores
    };
    // lda, ldb and ldc, in this order.
    std::vector<LeadingDimension> leading_dimensions() const;
    // Each leading dimension at least max(1, extent), as BLAS requires even for an empty
    // matrix. Where one is below it at run time, every path leaves C as it was.
    std::vector<library_nodes::ParameterBound> parameter_bounds() const;

    // The code-node rules, then A, B and C of the precision's element type
    // (BLASNode::check_precision), carried whole, and alpha and beta scalars
    // (BLASNode::check_operand_kinds), then a C that shares no storage with A or B, also through
    // views, unless their elements lie apart (math/in_place.h): BLAS forbids it, and the loops
    // would read overwritten rows.
    // Last, the parameter bounds known to fail: lda 2 for k = 3, ldc 0, or an expression that
    // stays below its extent by a constant. Throws InvalidVELKException "Library node <id>
    // (GEMM): lda 2 is below its minimum max(1, k) = 3" ("... its minimum 1" where the extent
    // is not a number above 1, "... its minimum max(1, k)" where the value is not a number).
    void validate(const Function& function) const override;
    void replace(symbolic::Expression old, symbolic::Expression new_) override;
    std::unique_ptr<data_flow::DataFlowNode> clone(std::uint64_t element_id, graph::Vertex vertex,
                                                   data_flow::DataFlowGraph& parent) const override;
    // "GEMM(d, RowM, NT, M, N, K, LA, LB, LC)". Throws std::runtime_error "Invalid
    // BLAS_Transpose value" (B tested first) or "Invalid BLAS_Layout value".
    std::string toStr() const override;
    std::vector<symbolic::Expression> integer_parameters() const override;

    // The products m*n*k, the sums m*n*(k - 1), and m*n each for scaling by alpha, scaling C
    // by beta and adding the two, with the conditions under which each happens kept as
    // factors: c1 for the product, c1 and c2 for alpha's scaling, c3 and c4 for beta's, c3 for
    // the addition.
    symbolic::Expression flops(const symbolic::Condition& c1, const symbolic::Condition& c2,
                               const symbolic::Condition& c3,
                               const symbolic::Condition& c4) const;
    // flops with every condition true.
    symbolic::Expression flop() const override;

    // Replaces the node's block by the loop nest. Declines (false, nothing changed) for a
    // transposed operand, a layout other than row-major, a precision without a real scalar
    // type, operands read or written with subsets, operands of the wrong kind (matrices that
    // are not floating-point pointers or arrays, alpha or beta not a floating-point scalar)
    // and a block that holds anything besides the node and its operands. With beta 0 the nest
    // does not read C, nor A and B with alpha 0, as BLAS does not: an uninitialised C may hold
    // NaN; both are 0 or not in the product's type. The nest runs only where the parameter
    // bounds hold, tested at run time where they are not known: the rows and columns of C are
    // then apart, and both loops are maps.
    // Throws InvalidVELKException "GEMMNode has unexpected input: " + connector, before any
    // change, for an input connector other than the five.
    bool expand(builder::StructuredVELKBuilder& builder,
                analysis::AnalysisManager& analysis_manager) override;

private:
    BLAS_Layout layout_;
    BLAS_Transpose trans_a_;
    BLAS_Transpose trans_b_;
    symbolic::Expression m_;
    symbolic::Expression n_;
    symbolic::Expression k_;
    symbolic::Expression lda_;
    symbolic::Expression ldb_;
    symbolic::Expression ldc_;
};

} // namespace velk::math::blas
