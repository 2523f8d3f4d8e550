// Builds and validates structured functions of 10^4 and 10^5 blocks through the builder.
// Every builder operation must be O(1) and validation linear, so the time ratio between the
// two sizes should be near 10 and the bytes per block the same at both sizes.
//
// Each block is followed by a transition assigning i = i + 1 (two elements per block). Half the
// blocks sit directly in the root, the other half in the bodies of loops of 100 blocks each, so
// both long sequences and many small ones are covered.
//
// Bytes are counted by replacing the global operator new and delete: "allocated" is every byte
// requested while building (including vector regrowth), "live" what the function holds
// afterwards.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

#include "bench/counted_allocation.h"
#include "builder/structured_velk_builder.h"

using velk_bench::allocated_bytes;
using velk_bench::live_bytes;

namespace {

using namespace velk;
namespace scf = structured_control_flow;

constexpr std::size_t kLoopBlocks = 100;

std::unique_ptr<StructuredVELK> build(std::size_t blocks) {
    builder::StructuredVELKBuilder builder("scaling", FunctionType_CPU);
    builder.add_container("N", types::Scalar(types::PrimitiveType::Int64), true);
    builder.add_container("i", types::Scalar(types::PrimitiveType::Int64));
    builder.add_container("k", types::Scalar(types::PrimitiveType::Int64));
    const symbolic::Symbol i = symbolic::symbol("i");
    const symbolic::Symbol k = symbolic::symbol("k");
    const scf::Assignments step{{i, symbolic::add(i, symbolic::one())}};
    const auto condition = symbolic::Lt(k, symbolic::symbol("N"));
    const auto update = symbolic::add(k, symbolic::one());

    scf::Sequence& root = builder.subject().root();
    std::size_t added = 0;
    while (added < blocks) {
        const std::size_t flat = std::min(kLoopBlocks, blocks - added);
        for (std::size_t b = 0; b < flat; ++b) builder.add_block(root, step);
        added += flat;
        if (added == blocks) break;
        auto& loop = builder.add_for(root, k, condition, symbolic::zero(), update);
        const std::size_t nested = std::min(kLoopBlocks, blocks - added);
        for (std::size_t b = 0; b < nested; ++b) builder.add_block(loop.root(), step);
        added += nested;
    }
    return builder.move();
}

struct Figures {
    double build_seconds = 1e30;
    double validate_seconds = 1e30;
    std::size_t allocated = 0;
    std::size_t live = 0;
    std::uint64_t elements = 0;
};

// Best of `runs`; each run builds `copies` functions of `blocks` blocks, all kept alive, then
// validates them.
Figures measure(std::size_t blocks, std::size_t copies, int runs) {
    Figures figures;
    for (int run = 0; run < runs; ++run) {
        std::vector<std::unique_ptr<StructuredVELK>> functions;
        functions.reserve(copies);
        const std::size_t allocated_before = allocated_bytes;
        const std::size_t live_before = live_bytes;
        auto start = std::chrono::steady_clock::now();
        for (std::size_t c = 0; c < copies; ++c) functions.push_back(build(blocks));
        auto built = std::chrono::steady_clock::now();
        for (const auto& function : functions) function->validate();
        auto validated = std::chrono::steady_clock::now();
        figures.build_seconds =
            std::min(figures.build_seconds, std::chrono::duration<double>(built - start).count());
        figures.validate_seconds = std::min(
            figures.validate_seconds, std::chrono::duration<double>(validated - built).count());
        figures.allocated = allocated_bytes - allocated_before;
        figures.live = live_bytes - live_before;
        figures.elements = 0;
        for (const auto& function : functions) figures.elements += function->element_counter();
    }
    return figures;
}

void print(const char* label, std::size_t blocks, const Figures& r) {
    const double elements = static_cast<double>(r.elements);
    std::printf("%-10s %8zu %10llu %14.1f %14.1f %14.1f %14.1f %14.1f\n", label, blocks,
                static_cast<unsigned long long>(r.elements), r.build_seconds * 1e9 / elements,
                r.validate_seconds * 1e9 / elements, r.allocated / static_cast<double>(blocks),
                r.live / static_cast<double>(blocks), r.live / elements);
}

} // namespace

int main() {
    constexpr int runs = 7;
    std::printf("%-10s %8s %10s %14s %14s %14s %14s %14s\n", "", "blocks", "elements",
                "build ns/elem", "valid ns/elem", "alloc B/block", "live B/block", "live B/elem");
    const Figures small = measure(10'000, 1, runs);
    print("1 x 10^4", 10'000, small);
    const Figures large = measure(100'000, 1, runs);
    print("1 x 10^5", 100'000, large);
    // The same 10^5 blocks of memory as ten separate functions: what a single large function
    // costs beyond this is the builder's and the validation's own growth, not the caches'.
    const Figures split = measure(10'000, 10, runs);
    print("10 x 10^4", 100'000, split);
    std::printf("time ratio 10^5 / 10^4: build %.2f, validate %.2f (linear: about 10)\n",
                large.build_seconds / small.build_seconds,
                large.validate_seconds / small.validate_seconds);
    std::printf("time ratio 10^5 / (10 x 10^4): build %.2f, validate %.2f (linear: about 1)\n",
                large.build_seconds / split.build_seconds,
                large.validate_seconds / split.validate_seconds);
    return 0;
}
