#include "library_nodes/math/blas/gemm_operand_elements.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/library_nodes/math/blas/blas_fixture.h"

namespace velk::math::blas::test {
namespace {

struct SpanCase {
    const char* name;
    GemmSpec spec;
    // The elements of A, B and C from their starts; "" where not known.
    std::string a, b, c;
};

// Each matrix spans its stored lines (rows in row-major, columns in column-major order, of A
// and B as given, before op()): (lines - 1) * ld + line length. Where the leading dimension
// may be negative while the matrix holds elements, nothing bounds it.
TEST(GEMMOperandElements, StoredLinesInEveryLayout) {
    using L = BLAS_Layout;
    using T = BLAS_Transpose;
    const auto spec = [](L layout, T trans_a, T trans_b, const char* lda, const char* ldb,
                         const char* ldc) {
        GemmSpec s;
        s.layout = layout;
        s.trans_a = trans_a;
        s.trans_b = trans_b;
        s.lda = lda;
        s.ldb = ldb;
        s.ldc = ldc;
        return s;
    };
    const std::vector<SpanCase> cases = {
        {"row-major", spec(L::RowMajor, T::NoTrans, T::NoTrans, "K", "N", "N"), "M*K", "K*N",
         "M*N"},
        {"row-major, wider lines", spec(L::RowMajor, T::NoTrans, T::NoTrans, "K + 2", "N + 1",
                                        "P + N"),
         "(M - 1)*(K + 2) + K", "(K - 1)*(N + 1) + N", ""},
        {"row-major, both transposed", spec(L::RowMajor, T::Trans, T::Trans, "M", "K", "N"),
         "K*M", "N*K", "M*N"},
        {"column-major", spec(L::ColMajor, T::NoTrans, T::NoTrans, "M", "K", "M"), "K*M",
         "N*K", "N*M"},
        {"column-major, both transposed", spec(L::ColMajor, T::Trans, T::Trans, "K", "N", "M"),
         "M*K", "K*N", "N*M"},
        {"leading dimensions of either sign", spec(L::RowMajor, T::NoTrans, T::NoTrans, "P",
                                                   "N - 2", "3"),
         "", "", "(M - 1)*3 + N"},
    };
    for (const SpanCase& c : cases) {
        SCOPED_TRACE(c.name);
        BlasFunction fn;
        fn.b.add_container("P", types::Scalar(PrimitiveType::Int64), true);
        const GEMMNode& node = fn.gemm(c.spec);
        for (const auto& [connector, want] :
             {std::pair{"__A", c.a}, std::pair{"__B", c.b}, std::pair{"__C", c.c}}) {
            SCOPED_TRACE(connector);
            const symbolic::Expression got = gemm_operand_elements(node, connector).elements;
            if (want.empty()) {
                EXPECT_TRUE(got.is_null()) << got->__str__();
                continue;
            }
            ASSERT_FALSE(got.is_null());
            EXPECT_TRUE(symbolic::eq(symbolic::expand(symbolic::sub(got, symbolic::parse(want))),
                                     symbolic::zero()))
                << got->__str__() << " is not " << want;
        }
        EXPECT_TRUE(gemm_operand_elements(node, "__alpha").elements.is_null());
    }
}

}  // namespace
}  // namespace velk::math::blas::test
