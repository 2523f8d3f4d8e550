#include "library_nodes/math/blas/gemm_loops.h"

#include <ostream>
#include <string>

namespace velk::math::blas {

namespace {

// The offset of element (row, column) of a matrix with leading dimension `ld`, stored by rows
// where `by_rows` holds, else by columns.
std::string element(const std::string& row, const std::string& column, const std::string& ld,
                    bool by_rows) {
    return by_rows ? row + " * (" + ld + ") + " + column : row + " + " + column + " * (" + ld + ")";
}

} // namespace

void emit_gemm_loops(codegen::PrettyPrinter& stream, const codegen::LanguageExtension& extension,
                     const GEMMNode& node, bool product) {
    const bool row_major = node.layout() == BLAS_Layout::RowMajor;
    const bool a_plain = node.trans_a() == BLAS_Transpose::NoTrans;
    const bool b_plain = node.trans_b() == BLAS_Transpose::NoTrans;
    const std::string i = "__tovan_i", j = "__tovan_j", l = "__tovan_l";
    // op(A)(i, l) is A(i, l) or A(l, i); op(B)(l, j) is B(l, j) or B(j, l).
    const std::string a = a_plain ? element(i, l, extension.expression(node.lda()), row_major)
                                  : element(l, i, extension.expression(node.lda()), row_major);
    const std::string b = b_plain ? element(l, j, extension.expression(node.ldb()), row_major)
                                  : element(j, l, extension.expression(node.ldb()), row_major);
    const std::string c = "__C[" + element(i, j, extension.expression(node.ldc()), row_major) +
                          "]";

    // BLAS takes alpha and beta in the product's type: a value that is 0 only there (1e-50 for
    // Float) is 0, and A, B or C stay unread.
    const std::string type = extension.primitive_type(node.scalar_primitive());
    const std::string alpha = "__tovan_alpha", beta = "__tovan_beta";
    if (product) stream << "const " << type << " " << alpha << " = __alpha;" << std::endl;
    stream << "const " << type << " " << beta << " = __beta;" << std::endl;
    stream << "for (long long " << i << " = 0; " << i << " < (" << extension.expression(node.m())
           << "); ++" << i << ") {" << std::endl;
    stream.changeIndent(4);
    stream << "for (long long " << j << " = 0; " << j << " < (" << extension.expression(node.n())
           << "); ++" << j << ") {" << std::endl;
    stream.changeIndent(4);
    if (!product) {
        stream << c << " = " << beta << " == 0 ? 0 : " << beta << " * " << c << ";" << std::endl;
    } else {
        // The expansion's order: a fused sum from 0, then sum * alpha + C * beta.
        const std::string sum = "__tovan_sum";
        stream << extension.primitive_type(node.scalar_primitive()) << " " << sum << " = 0;"
               << std::endl;
        stream << "if (" << alpha << " != 0) {" << std::endl;
        stream.changeIndent(4);
        stream << "for (long long " << l << " = 0; " << l << " < ("
               << extension.expression(node.k()) << "); ++" << l << ") {" << std::endl;
        stream.changeIndent(4);
        stream << sum << " = __A[" << a << "] * __B[" << b << "] + " << sum << ";" << std::endl;
        stream.changeIndent(-4);
        stream << "}" << std::endl;
        stream.changeIndent(-4);
        stream << "}" << std::endl;
        stream << c << " = " << beta << " == 0 ? " << sum << " * " << alpha << " : " << sum
               << " * " << alpha << " + " << c << " * " << beta << ";" << std::endl;
    }
    stream.changeIndent(-4);
    stream << "}" << std::endl;
    stream.changeIndent(-4);
    stream << "}" << std::endl;
}

} // namespace velk::math::blas
