/*
 * Pins down what the DOT and GEMM nodes have in common: the scalar type of a precision, the check
 * of that precision against the operands' element types, and the texts of the enumerators. The
 * node tests build each node in a BlasFunction, then compare an accessor or the message of a
 * refusal. Messages are read through error_of, which gives an empty string where nothing was
 * thrown, so one comparison covers both outcomes.
 */
#include <gtest/gtest.h>

#include "library_nodes/math/blas/blas_types.h"
#include "support/expect_error.h"
#include "tests/library_nodes/math/blas/blas_fixture.h"

namespace velk::math::blas::test {
namespace {

using test_support::error_of;

TEST(BLASNode, PrecisionSelectsTheScalarTypeAndNothingForComplexOrUnknownValues) {
    // A precision's value is the character code of its letter, so a case can hold a letter or,
    // with 120, a number that no enumerator has.
    const struct {
        int precision;
        PrimitiveType scalar;
    } cases[] = {
        {'d', PrimitiveType::Double}, {'s', PrimitiveType::Float}, {'h', PrimitiveType::Half},
        {'c', PrimitiveType::Void},   {'z', PrimitiveType::Void},  {120, PrimitiveType::Void},
    };
    for (const auto& c : cases) {
        BlasFunction fn;
        DotNode& node = fn.dot(num(4), num(1), num(1), df::ImplementationType_BLAS,
                               static_cast<BLAS_Precision>(c.precision));
        EXPECT_EQ(node.scalar_primitive(), c.scalar) << c.precision;
        EXPECT_FALSE(node.side_effect());
    }
    BlasFunction fn;
    EXPECT_FALSE(fn.gemm().side_effect());
}

// Over the fixture's double arrays only precision d validates; the message names the first
// operand, which for a product whose result alone disagrees is the result.
TEST(BLASNode, ValidateRefusesAPrecisionOtherThanTheOperandsElementType) {
    const struct {
        int precision;
        const char* letter;
    } cases[] = {{'d', ""}, {'s', "s"}, {'h', "h"}, {'z', "z"}, {120, "120"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.letter);
        const auto precision = static_cast<BLAS_Precision>(c.precision);
        const auto expected = [&](const df::LibraryNode& node, const std::string& operand) {
            // An empty letter marks the case that passes. A value without an enumerator shows up
            // in the message as its number, hence "120" in place of a letter.
            return *c.letter == '\0'
                       ? std::string()
                       : "Library node " + std::to_string(node.element_id()) + " (" +
                             node.code().value() + "): precision " + c.letter +
                             " does not match the element type Double of " + operand;
        };
        // The two nodes live in separate functions, so the refusal of one cannot hide that of the
        // other.
        BlasFunction product;
        GEMMNode& gemm = product.gemm({.precision = precision});
        EXPECT_EQ(error_of([&] { product.f.validate(); }), expected(gemm, "A"));
        BlasFunction dot;
        DotNode& node = dot.dot(num(4), num(1), num(1), df::ImplementationType_BLAS, precision);
        EXPECT_EQ(error_of([&] { dot.f.validate(); }), expected(node, "x"));
    }
    // A double product into a float result.
    BlasFunction fn;
    fn.b.add_container("rf", types::Scalar(PrimitiveType::Float), true);
    DotNode& node = fn.dot(num(4), num(1), num(1));
    df::DataFlowGraph& graph = node.get_parent();
    // The access node now names rf and the memlet carries its type, while x and y still agree with
    // d, so the result is the first operand to disagree.
    dynamic_cast<df::AccessNode&>((*graph.out_edges(node).begin()).dst()).data("rf");
    (*graph.out_edges(node).begin()).set_base_type(types::Scalar(PrimitiveType::Float));
    EXPECT_EQ(error_of([&] { fn.f.validate(); }),
              "Library node " + std::to_string(node.element_id()) +
                  " (DOT): precision d does not match the element type Float of rf");
}

TEST(BLASNode, TextsOfTheEnumeratorsAndTheirRefusals) {
    EXPECT_EQ(cblas_routine(BLAS_Precision::d, "gemm"), "cblas_dgemm");
    EXPECT_EQ(cblas_routine(BLAS_Precision::s, "dot"), "cblas_sdot");
    // h is a precision that has no CBLAS routine, z one that is not accepted at all, and the two
    // messages keep these cases apart.
    EXPECT_EQ(error_of([] { cblas_routine(BLAS_Precision::h, "gemm"); }),
              "CBLAS has no routine of precision h");
    EXPECT_EQ(error_of([] { cblas_routine(BLAS_Precision::z, "dot"); }),
              "Invalid BLAS_Precision value");
    EXPECT_EQ(cblas_text(BLAS_Layout::ColMajor), "CblasColMajor");
    EXPECT_EQ(cblas_text(BLAS_Transpose::ConjTrans), "CblasConjTrans");
    EXPECT_EQ(short_text(BLAS_Layout::RowMajor), "RowM");
    EXPECT_EQ(short_text(BLAS_Transpose::Trans), "T");
    EXPECT_EQ(error_of([] { cblas_text(static_cast<BLAS_Layout>(0)); }),
              "Invalid BLAS_Layout value");
    // 110 lies just below NoTrans, which is 111, so a near miss has to be refused as well.
    EXPECT_EQ(error_of([] { short_text(static_cast<BLAS_Transpose>(110)); }),
              "Invalid BLAS_Transpose value");
}

} // namespace
} // namespace velk::math::blas::test
