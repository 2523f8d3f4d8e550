// Sorts sequences of 10^2, 10^3 and 10^4 units [g()] [x_k = A[k]] [p_k = malloc(64)] with the
// block-sorting pass: every malloc climbs above its computation and stops at the call, which
// has side effects, so the number of exchanges grows with the size. Each exchange is decided
// from footprints computed once per run, so the time per unit should stay about the same at
// every size: the ratio per tenfold size should be near 10 (target: at most 15). Deciding each
// exchange from a def-use graph rebuilt over the whole function would make the run quadratic
// (a ratio near 100).

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "analysis/analysis_manager.h"
#include "builder/structured_velk_builder.h"
#include "library_nodes/data_flow/call_node.h"
#include "library_nodes/stdlib/malloc_node.h"
#include "passes/block_sorting_pass.h"
#include "types/function_type.h"

namespace {

using namespace velk;
namespace scf = structured_control_flow;

std::unique_ptr<StructuredVELK> build(std::size_t units) {
    builder::StructuredVELKBuilder builder("sorting", FunctionType_CPU);
    const types::Scalar f64(types::PrimitiveType::Double);
    const types::Pointer doubles(f64);
    builder.add_container("A", doubles, true);
    builder.add_external("g", types::Function(types::Scalar(types::PrimitiveType::Void), false),
                         LinkageType_External);
    scf::Sequence& root = builder.subject().root();
    for (std::size_t k = 0; k < units; ++k) {
        const std::string x = "x" + std::to_string(k), p = "p" + std::to_string(k);
        builder.add_container(x, f64);
        builder.add_container(p, doubles);

        scf::Block& call = builder.add_block(root);
        builder.add_library_node<data_flow::CallNode>(call, DebugInfo(), std::string("g"),
                                                      std::vector<std::string>{},
                                                      std::vector<std::string>{});

        scf::Block& compute = builder.add_block(root);
        auto& tasklet = builder.add_tasklet(compute, data_flow::assign, "_out", {"_in"});
        builder.add_computational_memlet(compute, builder.add_access(compute, "A"), tasklet, "_in",
                                         {symbolic::integer(static_cast<std::int64_t>(k))},
                                         doubles);
        builder.add_computational_memlet(compute, tasklet, "_out", builder.add_access(compute, x),
                                         {}, f64);

        scf::Block& allocation = builder.add_block(root);
        auto& node = builder.add_library_node<stdlib::MallocNode>(allocation, DebugInfo(),
                                                                  symbolic::integer(64));
        builder.add_computational_memlet(allocation, node, "_ret",
                                         builder.add_access(allocation, p), {}, doubles);
    }
    return builder.move();
}

double sort_seconds(std::size_t units) {
    auto function = build(units);
    builder::StructuredVELKBuilder builder(*function);
    analysis::AnalysisManager analysis_manager(*function);
    passes::BlockSortingPass pass;
    const auto start = std::chrono::steady_clock::now();
    const bool changed = pass.run(builder, analysis_manager, false);
    const auto stop = std::chrono::steady_clock::now();
    if (!changed) std::printf("  (nothing moved at %zu units)\n", units);
    return std::chrono::duration<double>(stop - start).count();
}

}  // namespace

int main() {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::printf("block sorting: units [g()] [x_k = A[k]] [p_k = malloc(64)]\n");
    double previous = 0;
    for (std::size_t units : {100u, 1000u, 10000u}) {
        const double seconds = sort_seconds(units);
        std::printf("  %6zu units: %9.4f s (%6.2f us per unit)", units, seconds,
                    1e6 * seconds / static_cast<double>(units));
        if (previous > 0) std::printf(", ratio to the tenth size %5.1f", seconds / previous);
        std::printf("\n");
        previous = seconds;
    }
    return 0;
}
