#include "library_nodes/math/blas/gemm_operand_elements.h"

#include "library_nodes/math/blas/gemm_node.h"

namespace velk::math::blas {

namespace {

// lines lines of length elements, ld elements apart.
Accessed stored(const symbolic::Expression& lines, const symbolic::Expression& length,
                const symbolic::Expression& ld) {
    const std::vector<symbolic::Expression> extents{lines, length};
    if (!proven_non_negative_where(ld, extents) &&
        !proven_non_negative_where(symbolic::sub(ld, length), extents)) {
        return {};
    }
    return {symbolic::add(symbolic::mul(symbolic::sub(lines, symbolic::one()), ld), length),
            extents};
}

}  // namespace

Accessed gemm_operand_elements(const GEMMNode& node, const std::string& connector) {
    // Row-major matrices are stored as rows, column-major ones as columns, of A and B as
    // given, before op().
    const bool row_major = node.layout() == BLAS_Layout::RowMajor;
    if (connector == "__A") {
        const bool rows_of_k = row_major == (node.trans_a() == BLAS_Transpose::NoTrans);
        return rows_of_k ? stored(node.m(), node.k(), node.lda())
                         : stored(node.k(), node.m(), node.lda());
    }
    if (connector == "__B") {
        const bool rows_of_n = row_major == (node.trans_b() == BLAS_Transpose::NoTrans);
        return rows_of_n ? stored(node.k(), node.n(), node.ldb())
                         : stored(node.n(), node.k(), node.ldb());
    }
    if (connector == "__C") {
        return row_major ? stored(node.m(), node.n(), node.ldc())
                         : stored(node.n(), node.m(), node.ldc());
    }
    return {};
}

}  // namespace velk::math::blas
