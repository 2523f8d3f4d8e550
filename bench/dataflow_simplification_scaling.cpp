// Runs block fusion alone, and the whole DataflowSimplification pipeline (block fusion, tasklet
// fusion, sequence fusion, to a fixed point), on a chain of 10^2, 10^3 and 10^4 blocks. Every
// block reads what the one before wrote, so each run fuses the whole chain into one block: the
// work must grow with the blocks, not with the grown block once per fusion. The time ratio per
// tenfold size should stay near 10 (target: at most 15).
//
// The chain repeats: u = x * 1.5; v = u; x = v + A[k], each statement a block of its own.

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "analysis/analysis_manager.h"
#include "builder/structured_velk_builder.h"
#include "passes/block_fusion.h"
#include "passes/pipeline.h"

namespace {

using namespace velk;
namespace scf = structured_control_flow;
namespace df = data_flow;

void statement(builder::StructuredVELKBuilder& builder, scf::Sequence& root, const char* out,
               df::TaskletCode code, const char* in, const symbolic::Subset* index,
               const char* literal) {
    const types::Scalar f64(types::PrimitiveType::Double);
    scf::Block& block = builder.add_block(root);
    auto& tasklet = builder.add_tasklet(block, code, "_out",
                                        literal || index ? std::vector<std::string>{"_in0", "_in1"}
                                                         : std::vector<std::string>{"_in0"});
    builder.add_computational_memlet(block, builder.add_access(block, in), tasklet, "_in0", {},
                                     f64);
    if (literal) {
        builder.add_computational_memlet(block, builder.add_constant(block, literal, f64),
                                         tasklet, "_in1", {}, f64);
    } else if (index) {
        builder.add_computational_memlet(block, builder.add_access(block, "A"), tasklet, "_in1",
                                         *index, types::Pointer(f64));
    }
    builder.add_computational_memlet(block, tasklet, "_out", builder.add_access(block, out), {},
                                     f64);
}

std::unique_ptr<StructuredVELK> chain(std::size_t blocks) {
    builder::StructuredVELKBuilder builder("chain", FunctionType_CPU);
    const types::Scalar f64(types::PrimitiveType::Double);
    builder.add_container("A", types::Pointer(f64), true);
    for (const char* name : {"x", "u", "v"}) builder.add_container(name, f64);
    scf::Sequence& root = builder.subject().root();
    for (std::size_t k = 0; k < blocks; ++k) {
        const symbolic::Subset index{symbolic::integer(static_cast<std::int64_t>(k / 3))};
        switch (k % 3) {
        case 0: statement(builder, root, "u", df::fp_mul, "x", nullptr, "1.5"); break;
        case 1: statement(builder, root, "v", df::assign, "u", nullptr, nullptr); break;
        default: statement(builder, root, "x", df::fp_add, "v", &index, nullptr); break;
        }
    }
    return builder.move();
}

// Best of three runs, in seconds.
template <class Run>
double best(std::size_t blocks, Run run) {
    double seconds = 1e30;
    for (int attempt = 0; attempt < 3; ++attempt) {
        auto function = chain(blocks);
        builder::StructuredVELKBuilder builder(*function);
        analysis::AnalysisManager manager(*function);
        auto start = std::chrono::steady_clock::now();
        run(builder, manager);
        auto end = std::chrono::steady_clock::now();
        if (function->root().size() != 1) std::printf("the chain did not fuse into one block\n");
        seconds = std::min(seconds, std::chrono::duration<double>(end - start).count());
    }
    return seconds;
}

}  // namespace

int main() {
    std::printf("%-8s %14s %8s %16s %8s\n", "blocks", "BlockFusion s", "ratio",
                "pipeline s", "ratio");
    double previous_fusion = 0, previous_pipeline = 0;
    for (std::size_t blocks : {100u, 1000u, 10000u}) {
        const double fusion = best(blocks, [](auto& builder, auto& manager) {
            passes::VisitorPass<passes::BlockFusion>().run(builder, manager, false);
        });
        const double pipeline = best(blocks, [](auto& builder, auto& manager) {
            passes::Pipeline::dataflow_simplification().run(builder, manager);
        });
        std::printf("%-8zu %14.4f %8.1f %16.4f %8.1f\n", blocks, fusion,
                    previous_fusion > 0 ? fusion / previous_fusion : 0.0, pipeline,
                    previous_pipeline > 0 ? pipeline / previous_pipeline : 0.0);
        previous_fusion = fusion;
        previous_pipeline = pipeline;
    }
    return 0;
}
