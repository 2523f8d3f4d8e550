// Builds the def-use graph (Users) of functions with about 10^3, 10^4 and 10^5 users (uses that
// are not structural; the figures are per such user), and the dominance trees over it. Building
// must be linear: the time per user should stay the same at every size, so the time ratio per
// tenfold size should be near 10 (target: at most 12).
//
// The function repeats one unit: a block x = A[i] followed by i = i + 1 in the root, a For loop
// of ten such blocks, and an if-else holding one. Every unit gives the same users, so the user
// count grows exactly with the number of units.
//
// "walk" reads the function as the analysis does without building anything: the part of the
// time that is the function's own memory.
//
// Bytes are counted by replacing the global operator new and delete: "live" is what the analysis
// holds once built, "allocated" every byte requested while building it.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

#include "analysis/analysis_manager.h"
#include "analysis/dominance_analysis.h"
#include "analysis/users.h"
#include "bench/counted_allocation.h"
#include "builder/structured_velk_builder.h"

using velk_bench::allocated_bytes;
using velk_bench::live_bytes;

namespace {

using namespace velk;
namespace scf = structured_control_flow;

void add_copy(builder::StructuredVELKBuilder& builder, scf::Sequence& parent,
              const scf::Assignments& step) {
    scf::Block& block = builder.add_block(parent, step);
    auto& in = builder.add_access(block, "A");
    auto& out = builder.add_access(block, "x");
    auto& tasklet = builder.add_tasklet(block, data_flow::assign, "_out", {"_in"});
    builder.add_computational_memlet(block, in, tasklet, "_in", {symbolic::symbol("i")});
    builder.add_computational_memlet(block, tasklet, "_out", out, {});
}

std::unique_ptr<StructuredVELK> build(std::size_t units) {
    builder::StructuredVELKBuilder builder("users", FunctionType_CPU);
    const types::Scalar f64(types::PrimitiveType::Double);
    const types::Scalar i64(types::PrimitiveType::Int64);
    builder.add_container("A", types::Pointer(f64), true);
    builder.add_container("N", i64, true);
    builder.add_container("x", f64);
    builder.add_container("i", i64);
    builder.add_container("k", i64);
    const symbolic::Symbol i = symbolic::symbol("i");
    const symbolic::Symbol k = symbolic::symbol("k");
    const symbolic::Symbol N = symbolic::symbol("N");
    const scf::Assignments step{{i, symbolic::add(i, symbolic::one())}};

    scf::Sequence& root = builder.subject().root();
    for (std::size_t u = 0; u < units; ++u) {
        add_copy(builder, root, step);
        auto& loop = builder.add_for(root, k, symbolic::Lt(k, N), symbolic::zero(),
                                     symbolic::add(k, symbolic::one()));
        for (int b = 0; b < 10; ++b) add_copy(builder, loop.root(), step);
        auto& if_else = builder.add_if_else(root);
        add_copy(builder, builder.add_case(if_else, symbolic::Lt(i, N)), step);
    }
    return builder.move();
}

// Reads what the analysis reads, building nothing: every block's nodes in topological order with
// their memlets and index symbols, every transition, condition and loop header. The floor under
// the analysis's time, and how that floor grows once the function no longer fits the caches.
std::size_t walk(scf::ControlFlowNode& node) {
    std::size_t seen = 0;
    auto symbols = [&](const symbolic::Expression& e) { seen += symbolic::atoms(e).size(); };
    if (auto* block = dynamic_cast<scf::Block*>(&node)) {
        data_flow::DataFlowGraph& graph = block->dataflow();
        for (data_flow::DataFlowNode* n : graph.topological_sort()) {
            if (auto* access = dynamic_cast<data_flow::AccessNode*>(n)) {
                seen += access->data().size();
            }
            for (data_flow::Memlet& memlet : graph.out_edges(*n)) {
                for (const auto& index : memlet.subset()) symbols(index);
            }
        }
    } else if (auto* sequence = dynamic_cast<scf::Sequence*>(&node)) {
        for (std::size_t i = 0; i < sequence->size(); ++i) {
            auto [child, transition] = sequence->at(i);
            seen += walk(child);
            for (const auto& [lhs, rhs] : transition.assignments()) symbols(rhs);
        }
    } else if (auto* if_else = dynamic_cast<scf::IfElse*>(&node)) {
        for (std::size_t i = 0; i < if_else->size(); ++i) {
            symbols(if_else->at(i).second);
            seen += walk(if_else->at(i).first);
        }
    } else if (auto* loop = dynamic_cast<scf::StructuredLoop*>(&node)) {
        symbols(loop->init());
        symbols(loop->condition());
        symbols(loop->update());
        seen += walk(loop->root());
    }
    return seen;
}

struct Figures {
    std::size_t users = 0;            // per function
    double users_seconds = 1e30;      // per function
    double dominance_seconds = 1e30;  // per function, on top of Users
    double walk_seconds = 1e30;       // per function: reading it as Users does
    std::size_t users_live = 0;       // per function
    std::size_t users_allocated = 0;  // per function
    std::size_t dominance_live = 0;   // per function
};

// Best of `runs`. Each run gives every one of `copies` functions of `units` units a fresh manager
// and analyses each `repeat` times (a fresh manager each time).
Figures measure(std::size_t units, std::size_t copies, int repeat, int runs) {
    std::vector<std::unique_ptr<StructuredVELK>> functions;
    for (std::size_t c = 0; c < copies; ++c) functions.push_back(build(units));
    const double analyses = static_cast<double>(copies) * repeat;
    Figures figures;
    for (int run = 0; run < runs; ++run) {
        std::vector<std::unique_ptr<analysis::AnalysisManager>> managers;
        for (int r = 0; r < repeat; ++r) {
            for (auto& function : functions) {
                managers.push_back(std::make_unique<analysis::AnalysisManager>(*function));
            }
        }
        auto walk_start = std::chrono::steady_clock::now();
        std::size_t seen = 0;
        for (int r = 0; r < repeat; ++r) {
            for (auto& function : functions) seen += walk(function->root());
        }
        auto walked = std::chrono::steady_clock::now();
        if (seen == 0) std::printf("nothing read\n");
        figures.walk_seconds =
            std::min(figures.walk_seconds,
                     std::chrono::duration<double>(walked - walk_start).count() / analyses);

        const std::size_t live_before = live_bytes;
        const std::size_t allocated_before = allocated_bytes;
        auto start = std::chrono::steady_clock::now();
        for (auto& manager : managers) manager->get<analysis::Users>();
        auto built = std::chrono::steady_clock::now();
        const std::size_t live_users = live_bytes;
        const std::size_t allocated_users = allocated_bytes;
        for (auto& manager : managers) manager->get<analysis::DominanceAnalysis>();
        auto dominated = std::chrono::steady_clock::now();
        figures.users_seconds =
            std::min(figures.users_seconds,
                     std::chrono::duration<double>(built - start).count() / analyses);
        figures.dominance_seconds =
            std::min(figures.dominance_seconds,
                     std::chrono::duration<double>(dominated - built).count() / analyses);
        figures.users_live = (live_users - live_before) / analyses;
        figures.users_allocated = (allocated_users - allocated_before) / analyses;
        figures.dominance_live = (live_bytes - live_users) / analyses;
        figures.users = managers.front()->get<analysis::Users>().uses().size();
    }
    return figures;
}

void print(const char* label, const Figures& f) {
    const double users = static_cast<double>(f.users);
    std::printf("%-22s %9zu %11.1f %10.1f %10.1f %10.1f %10.1f %12.1f\n", label, f.users,
                f.users_seconds * 1e9 / users, f.walk_seconds * 1e9 / users,
                f.users_live / users, f.users_allocated / users,
                f.dominance_seconds * 1e9 / users, f.dominance_live / users);
}

// Time ratio between two sizes, scaled to an exact tenfold number of users.
double ratio(const Figures& a, const Figures& b, double Figures::*seconds) {
    return (b.*seconds / a.*seconds) * (10.0 * a.users / b.users);
}

void print_ratios(const char* label, const Figures& small, const Figures& medium,
                  const Figures& large) {
    std::printf("%s\n  Users 10^4/10^3 %.2f, 10^5/10^4 %.2f; walk %.2f, %.2f; "
                "dominance %.2f, %.2f\n",
                label, ratio(small, medium, &Figures::users_seconds),
                ratio(medium, large, &Figures::users_seconds),
                ratio(small, medium, &Figures::walk_seconds),
                ratio(medium, large, &Figures::walk_seconds),
                ratio(small, medium, &Figures::dominance_seconds),
                ratio(medium, large, &Figures::dominance_seconds));
}

}  // namespace

int main() {
    constexpr int runs = 7;
    std::printf("%-22s %9s %11s %10s %10s %10s %10s %12s\n", "", "users", "Users ns/u",
                "walk ns/u", "live B/u", "alloc B/u", "dom ns/u", "dom live B/u");
    // A unit has 67 uses (5 for the block, 55 for the loop, 7 for the if-else) and 32
    // structural users: 15, 150 and 1500 units give about 10^3, 10^4 and 10^5 uses.
    //
    // Same memory: 10^5 users of functions of each size per run, so that the caches hold as
    // much (or as little) of the function and the analysis at every size, and the ratio shows
    // the analysis's own growth.
    const Figures small = measure(15, 100, 1, runs);
    print("100 x 10^3", small);
    const Figures medium = measure(150, 10, 1, runs);
    print("10 x 10^4", medium);
    const Figures large = measure(1500, 1, 1, runs);
    print("1 x 10^5", large);
    // One function analysed ten times: the smaller functions stay in the caches between
    // analyses, the largest does not.
    const Figures small_hot = measure(15, 1, 100, runs);
    print("10^3, analysed 100 x", small_hot);
    const Figures medium_hot = measure(150, 1, 10, runs);
    print("10^4, analysed 10 x", medium_hot);
    const Figures large_hot = measure(1500, 1, 1, runs);
    print("10^5, analysed 1 x", large_hot);
    print_ratios("time ratio per tenfold size, same memory (target <= 12)", small, medium, large);
    print_ratios("time ratio per tenfold size, one function", small_hot, medium_hot, large_hot);
    return 0;
}
