/*
 * Builds small functions holding BLAS dot and gemm nodes, runs the rewriter over them and reads
 * back the implementation type each node ends up with. The fixture's helpers add the nodes, run()
 * drives the pass over the shared builder and analysis manager, and implementation() turns the
 * outcome into a comparable string. Nodes are changed in place, so references taken before the run
 * are the ones to inspect after it.
 */
#include "targets/cuda/cuda_library_node_rewriter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ir/structured_control_flow/block.h"
#include "library_nodes/math/blas/dot_node.h"
#include "library_nodes/math/blas/gemm_node.h"
#include "passes/scheduler/scheduler_fixture.h"

namespace velk::cuda {
namespace {

using namespace test_support;
using math::blas::BLAS_Layout;
using math::blas::BLAS_Precision;
using math::blas::BLAS_Transpose;
using math::blas::DotNode;
using math::blas::GEMMNode;

struct RewriterTest : SchedulerFixture, ::testing::Test {
    data_flow::LibraryNode& dot(
        scf::Block& block, BLAS_Precision precision,
        const data_flow::ImplementationType& implementation = data_flow::ImplementationType_NONE) {
        return builder.add_library_node<DotNode>(block, DebugInfo(), implementation, precision,
                                                 symbolic::parse("N"), n(1), n(1));
    }
    // The leading dimensions follow from row-major, untransposed operands: A is m by k and B is k
    // by n, so their rows are k and n long, and the rows of the result are n long.
    data_flow::LibraryNode& gemm(scf::Block& block, const char* m, const char* n_, const char* k) {
        return builder.add_library_node<GEMMNode>(
            block, DebugInfo(), data_flow::ImplementationType(data_flow::ImplementationType_BLAS),
            BLAS_Precision::d, BLAS_Layout::RowMajor, BLAS_Transpose::NoTrans,
            BLAS_Transpose::NoTrans, symbolic::parse(m), symbolic::parse(n_), symbolic::parse(k),
            symbolic::parse(k), symbolic::parse(n_), symbolic::parse(n_));
    }
    bool run() {
        return passes::VisitorPass<CudaLibraryNodeRewriter>().run(builder, manager, false);
    }
    // An empty value is shown as "-", so that an unset implementation stands out in a failure
    // message.
    static std::string implementation(const data_flow::LibraryNode& node) {
        const std::string& value = node.implementation_type().value();
        return value.empty() ? "-" : value;
    }
};

TEST_F(RewriterTest, ChoosesCuBLASForRealDotAndGemm) {
    scf::Block& block = builder.add_block(root);
    std::vector<data_flow::LibraryNode*> nodes = {
        &dot(block, BLAS_Precision::s, data_flow::ImplementationType_BLAS),
        &dot(block, BLAS_Precision::d),
        &dot(block, BLAS_Precision::h, data_flow::ImplementationType_BLAS),
        &dot(block, BLAS_Precision::c),
        &dot(block, BLAS_Precision::z),
        &gemm(block, "M", "N", "K"),
        &gemm(block, "1", "N", "K"),
        &gemm(block, "M", "1", "K"),
        &gemm(block, "M", "N", "1"),
    };
    // Inside a map inside a for loop, as at the top level.
    auto& nested = builder.add_block(map_of(loop(root, "k", "N").root(), "i").root());
    nodes.push_back(&gemm(nested, "M", "N", "K"));

    // The pass returns false although it has changed implementation types, so its result does not
    // tell whether a node was rewritten.
    EXPECT_FALSE(run());
    std::vector<std::string> got;
    for (auto* node : nodes) got.push_back(implementation(*node));
    const std::string cublas = "CUBLASWithTransfers";
    // The entries follow the order of nodes. Precision h keeps the BLAS it came with, c and z stay
    // unset, and a gemm with one extent of 1 stays on BLAS.
    EXPECT_EQ(got, (std::vector<std::string>{cublas, cublas, "BLAS", "-", "-", cublas, "BLAS",
                                             "BLAS", "BLAS", cublas}));
}

// A BLAS node in a kernel is expanded there; a host call cannot stand in device code.
TEST_F(RewriterTest, NodesInKernelsStay) {
    scf::Map& kernel = map_of(root, "i", "CUDA");
    // The node's direct parent is the plain map j, so the kernel has to be found further up the
    // chain of parents.
    auto& inside = builder.add_block(map_of(kernel.root(), "j").root());
    auto& node = dot(inside, BLAS_Precision::d);
    auto& outside = dot(builder.add_block(root), BLAS_Precision::d);
    EXPECT_FALSE(run());
    EXPECT_EQ(implementation(node), "-");
    EXPECT_EQ(implementation(outside), "CUBLASWithTransfers");
}

TEST_F(RewriterTest, FunctionWithoutBLASNodesIsLeftAlone) {
    map_of(root, "i");
    EXPECT_FALSE(run());
    EXPECT_EQ(passes::VisitorPass<CudaLibraryNodeRewriter>().name(), "CudaLibraryNodeRewriterPass");
}

}  // namespace
}  // namespace velk::cuda
