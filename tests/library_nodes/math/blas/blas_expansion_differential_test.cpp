#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "passes/pipeline.h"
#include "support/differential_test.h"
#include "tests/library_nodes/math/blas/blas_fixture.h"

namespace velk::math::blas::test {
namespace {

using test_support::Argument;

// The CBLAS call against the loops that replace it: the rewrite clears the implementation
// type of the nodes and runs the expansion pipeline, as code generation does.
test_support::Rewrite expand_nodes(std::vector<std::uint64_t> ids) {
    return [ids](builder::StructuredVELKBuilder& b, analysis::AnalysisManager& manager) {
        for (std::uint64_t id : ids) {
            dynamic_cast<df::LibraryNode&>(*b.find_element_by_id(id)).implementation_type() =
                df::ImplementationType_NONE;
        }
        return passes::Pipeline::expansion().run(b, manager);
    };
}

// Distinct sizes and leading dimensions wider than the rows, so that any swapped size, leading
// dimension or index shows. BLAS sums in an order of its own; integer values keep every sum
// exact, so both must agree to the bit.
const std::vector<Argument> gemm_arguments = {
    Argument::value("M", "size"),
    Argument::value("N", "size + 2"),
    Argument::value("K", "size + 1"),
    Argument::value("LA", "size + 4"),
    Argument::value("LB", "size + 3"),
    Argument::value("LC", "size + 5"),
    Argument::array("A", "M*LA", -10, 10, true),
    Argument::array("B", "K*LB", -10, 10, true),
    Argument::array("C", "M*LC", -10, 10, true),
    Argument::random("alpha", -3, 3, true),
};

TEST(BLASExpansion, MatrixProductComputesWhatCBLASComputes) {
    codegen::register_default_dispatchers();
    for (const char* beta : {"0.5", "0.0", "alpha"}) {
        SCOPED_TRACE(beta);
        BlasFunction fn;
        for (const char* ld : {"LA", "LB", "LC"}) {
            fn.b.add_container(ld, types::Scalar(PrimitiveType::Int64), true);
        }
        GEMMNode& node = fn.gemm({.beta = beta, .lda = "LA", .ldb = "LB", .ldc = "LC"});
        const auto result =
            test_support::expect_same_results(fn.f, expand_nodes({node.element_id()}),
                                              gemm_arguments);
        EXPECT_TRUE(result.applied);
    }
}

// alpha and beta given at run time, 0 among their values: the loops branch on them as BLAS
// does. (NaN operands, which only such a branch keeps out, are run in test_blas.py.)
TEST(BLASExpansion, ScalarsOfZeroGivenAtRunTime) {
    codegen::register_default_dispatchers();
    for (const auto& [low, high] : {std::pair{-1.0, 1.0}, std::pair{0.0, 0.0}}) {
        SCOPED_TRACE(std::to_string(low) + " to " + std::to_string(high));
        BlasFunction fn;
        for (const char* ld : {"LA", "LB", "LC"}) {
            fn.b.add_container(ld, types::Scalar(PrimitiveType::Int64), true);
        }
        fn.b.add_container("beta", types::Scalar(PrimitiveType::Double), true);
        GEMMNode& node = fn.gemm({.beta = "beta", .lda = "LA", .ldb = "LB", .ldc = "LC"});
        std::vector<Argument> arguments = gemm_arguments;
        arguments.back() = Argument::random("alpha", low, high, true);
        arguments.push_back(Argument::random("beta", low, high, true));
        const auto result = test_support::expect_same_results(
            fn.f, expand_nodes({node.element_id()}), arguments, {2, 3, 4, 5, 7, 16});
        EXPECT_TRUE(result.applied);
    }
}

// Sizes below 1 at run time, which BLAS refuses: the call must still give what the loops give,
// C untouched where m or n is not positive and beta * C where k is not. Each row makes one
// size 1 - size (1, 0, -1, -2) and keeps the arrays large enough for the others.
TEST(BLASExpansion, SizesBelowOneGiveWhatTheLoopsGive) {
    codegen::register_default_dispatchers();
    const char* const falling = "1 - size";
    const char* const rising = "size + 1";
    for (const auto& [m, n, k] : {std::tuple{rising, rising, falling},
                                  std::tuple{falling, rising, rising},
                                  std::tuple{rising, falling, rising}}) {
        for (const char* beta : {"0.5", "0.0"}) {
            SCOPED_TRACE(std::string(m) + ", " + n + ", " + k + ", beta " + beta);
            BlasFunction fn;
            for (const char* ld : {"LA", "LB", "LC"}) {
                fn.b.add_container(ld, types::Scalar(PrimitiveType::Int64), true);
            }
            GEMMNode& node = fn.gemm({.beta = beta, .lda = "LA", .ldb = "LB", .ldc = "LC"});
            const std::vector<Argument> arguments = {
                Argument::value("M", m),
                Argument::value("N", n),
                Argument::value("K", k),
                Argument::value("LA", "size + 2"),
                Argument::value("LB", "size + 3"),
                Argument::value("LC", "size + 4"),
                Argument::array("A", "(size + 1)*LA", -10, 10, true),
                Argument::array("B", "(size + 1)*LB", -10, 10, true),
                Argument::array("C", "(size + 1)*LC", -10, 10, true),
                Argument::random("alpha", -3, 3, true),
            };
            const auto result = test_support::expect_same_results(
                fn.f, expand_nodes({node.element_id()}), arguments, {2, 3});
            EXPECT_TRUE(result.applied);
        }
    }
}

// Values beyond a C int, which BLAS would take cut to 32 bits, must give the loops' numbers
// too. A leading dimension of 2^32 + 1 (cut, 1: below its minimum, so BLAS refuses the call)
// where only one line of its matrix is read, so no array is large; and a dot over
// size - 2^32 elements (cut, size), which sums nothing.
TEST(BLASExpansion, ValuesBeyondACIntGiveWhatTheLoopsGive) {
    codegen::register_default_dispatchers();
    const char* const wide = "4294967297";
    const struct {
        const char *m, *n, *k, *la, *lb, *lc, *a, *b, *c;  // sizes, then element counts
    } cases[] = {
        {"1", "size + 1", "size + 2", wide, "size + 1", "size + 1", "size + 2",
         "(size + 2)*(size + 1)", "size + 1"},
        {"size + 1", "size + 2", "1", "1", wide, "size + 2", "size + 1", "size + 2",
         "(size + 1)*(size + 2)"},
        {"1", "size + 2", "size + 1", "size + 1", "size + 2", wide, "size + 1",
         "(size + 1)*(size + 2)", "size + 2"},
    };
    for (const auto& c : cases) {
        for (const char* beta : {"0.5", "0.0"}) {
            SCOPED_TRACE(std::string(c.la) + ", " + c.lb + ", " + c.lc + ", beta " + beta);
            BlasFunction fn;
            for (const char* ld : {"LA", "LB", "LC"}) {
                fn.b.add_container(ld, types::Scalar(PrimitiveType::Int64), true);
            }
            GEMMNode& node = fn.gemm({.beta = beta, .lda = "LA", .ldb = "LB", .ldc = "LC"});
            const auto result = test_support::expect_same_results(
                fn.f, expand_nodes({node.element_id()}),
                {Argument::value("M", c.m), Argument::value("N", c.n), Argument::value("K", c.k),
                 Argument::value("LA", c.la), Argument::value("LB", c.lb),
                 Argument::value("LC", c.lc), Argument::array("A", c.a, -10, 10, true),
                 Argument::array("B", c.b, -10, 10, true),
                 Argument::array("C", c.c, -10, 10, true),
                 Argument::random("alpha", -3, 3, true)},
                {2, 3});
            EXPECT_TRUE(result.applied);
        }
    }

    BlasFunction fn;
    fn.b.add_container("s", types::Scalar(PrimitiveType::UInt64), true);
    DotNode& node = fn.dot(sym("N"), sym("s"), num(1));
    fn.b.set_return_type(types::Scalar(PrimitiveType::Double));
    fn.b.add_return(fn.f.root(), "r");
    const auto result = test_support::expect_same_results(
        fn.f, expand_nodes({node.element_id()}),
        {Argument::value("N", "size - 4294967296"), Argument::value("s", "0"),
         Argument::array("x", "1", -10, 10, true),
         Argument::array("y", "size + 1", -10, 10, true)},
        {2, 3});
    EXPECT_TRUE(result.applied);
}

TEST(BLASExpansion, DotProductComputesWhatCBLASComputes) {
    codegen::register_default_dispatchers();
    BlasFunction fn;
    fn.b.add_container("s", types::Scalar(PrimitiveType::UInt64), true);
    DotNode& node = fn.dot(sym("N"), num(2), sym("s"));
    fn.b.set_return_type(types::Scalar(PrimitiveType::Double));
    fn.b.add_return(fn.f.root(), "r");
    const auto result = test_support::expect_same_results(
        fn.f, expand_nodes({node.element_id()}),
        {Argument::value("s", "3"), Argument::array("x", "2*N + 1", -10, 10, true),
         Argument::array("y", "3*N + 1", -10, 10, true)});
    EXPECT_TRUE(result.applied);
}

} // namespace
} // namespace velk::math::blas::test
