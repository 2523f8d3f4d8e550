// Sizes the arguments of one loop region holding 50 array arguments over about 10^3 users
// (uses that are not structural), as argument capture and offloading do: every argument's
// byte size from its access range. Target: under 50 ms on one core.
//
// The loop body holds 250 blocks A[k][i + d] = A[k + 1][i], so every array is read and written
// at several offsets. Three figures, each the best of several runs:
// - "arguments": the arguments analysis alone, on a manager that already holds the def-use graph
//   and the assumptions (what a pass asking for sizes pays);
// - "from scratch": a fresh manager, so the def-use graph and the assumptions are built too;
// - "ranges per argument": the access ranges of the region computed once for every array
//   argument, as computing them afresh for each argument would cost, against once for all.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <unordered_set>

#include "analysis/analysis_manager.h"
#include "analysis/arguments_analysis.h"
#include "analysis/assumptions_analysis.h"
#include "analysis/mem_access_ranges.h"
#include "analysis/users.h"
#include "builder/structured_velk_builder.h"
#include "types/pointer.h"
#include "types/scalar.h"

namespace {

using namespace velk;
namespace scf = structured_control_flow;
using Clock = std::chrono::steady_clock;

constexpr int arrays = 50;
constexpr int blocks = 250;

std::string array(int k) { return "A" + std::to_string(k % arrays); }

std::unique_ptr<StructuredVELK> build(scf::For*& loop_out) {
    builder::StructuredVELKBuilder builder("arguments", FunctionType_CPU);
    const types::Scalar f64(types::PrimitiveType::Double);
    const types::Scalar i64(types::PrimitiveType::Int64);
    for (int k = 0; k < arrays; ++k) builder.add_container(array(k), types::Pointer(f64), true);
    builder.add_container("N", i64, true);
    builder.add_container("i", i64);
    const symbolic::Symbol i = symbolic::symbol("i");
    auto& loop = builder.add_for(builder.subject().root(), i,
                                 symbolic::Lt(i, symbolic::symbol("N")), symbolic::zero(),
                                 symbolic::add(i, symbolic::one()));
    for (int b = 0; b < blocks; ++b) {
        scf::Block& block = builder.add_block(loop.root());
        auto& in = builder.add_access(block, array(b + 1));
        auto& out = builder.add_access(block, array(b));
        auto& tasklet = builder.add_tasklet(block, data_flow::assign, "_out", {"_in"});
        builder.add_computational_memlet(block, in, tasklet, "_in", {i});
        builder.add_computational_memlet(block, tasklet, "_out", out,
                                         {symbolic::add(i, symbolic::integer(b / arrays))});
    }
    loop_out = &loop;
    return builder.move();
}

template <class Step>
double best_ms(int runs, Step&& step) {
    double best = 1e30;
    for (int r = 0; r < runs; ++r) {
        auto start = Clock::now();
        step();
        const std::chrono::duration<double, std::milli> took = Clock::now() - start;
        best = std::min(best, took.count());
    }
    return best;
}

}  // namespace

int main() {
    scf::For* loop = nullptr;
    auto function = build(loop);

    analysis::AnalysisManager warm(*function);
    const std::size_t users = warm.get<analysis::Users>().uses().size();
    warm.get<analysis::AssumptionsAnalysis>();
    auto& ranges = warm.get<analysis::MemAccessRanges>();

    std::size_t sized = 0;
    const double arguments = best_ms(20, [&] {
        analysis::ArgumentsAnalysis analysis(*function);
        sized = analysis.argument_sizes(warm, *loop, false).size();
    });
    const double scratch = best_ms(20, [&] {
        analysis::AnalysisManager manager(*function);
        manager.get<analysis::ArgumentsAnalysis>().argument_sizes(manager, *loop, false);
    });

    std::unordered_set<std::string> containers{"N", "i"};
    for (int k = 0; k < arrays; ++k) containers.insert(array(k));
    const double once = best_ms(20, [&] { ranges.get(array(0), *loop, containers); });
    const double per_argument = best_ms(5, [&] {
        for (int k = 0; k < arrays; ++k) ranges.get(array(k), *loop, containers);
    });

    std::printf("users: %zu, arguments sized: %zu\n", users, sized);
    std::printf("arguments analysis:      %8.2f ms (target < 50 ms)\n", arguments);
    std::printf("from scratch:            %8.2f ms\n", scratch);
    std::printf("ranges once for all:     %8.2f ms\n", once);
    std::printf("ranges per argument:     %8.2f ms (%.1fx)\n", per_argument, per_argument / once);
    return 0;
}
