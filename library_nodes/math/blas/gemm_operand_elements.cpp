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
    // lda, ldb and ldc describe A, B and C as stored.
    const std::vector<GEMMNode::LeadingDimension> dimensions = node.leading_dimensions();
    const char* const connectors[] = {"__A", "__B", "__C"};
    for (std::size_t k = 0; k < dimensions.size(); ++k) {
        if (connector == connectors[k]) {
            return stored(dimensions[k].lines, dimensions[k].extent, dimensions[k].value);
        }
    }
    return {};
}

}  // namespace velk::math::blas
