// Builds the loop analysis (loop tree, child lists and the summaries of every outermost nest) of
// functions with about 10^3 and 10^4 loops in three shapes. It must stay linear: the time ratio
// per tenfold size should be near 10 (target: at most 12).
//
//   nests: many small nests side by side, each a For holding a block, a nested For, a For under
//          an if-else and a While (four loops per nest);
//   wide:  one outermost For whose body holds every other loop side by side, so one loop has
//          thousands of children (a search of the whole tree per child query would be quadratic);
//   deep:  one chain of loops each nested in the one before (one nest, perfectly nested).
//
// Each size is measured on enough copies of the function that every run handles about 10^5
// loops, so the caches hold as much of each size and the ratio shows the analysis's own growth.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

#include "analysis/analysis_manager.h"
#include "analysis/loop_analysis.h"
#include "builder/structured_velk_builder.h"

namespace {

using namespace velk;
namespace scf = structured_control_flow;

const symbolic::Symbol i = symbolic::symbol("i");
const symbolic::Symbol N = symbolic::symbol("N");

void add_block(builder::StructuredVELKBuilder& builder, scf::Sequence& parent) {
    scf::Block& block = builder.add_block(parent);
    auto& in = builder.add_access(block, "A");
    auto& out = builder.add_access(block, "x");
    auto& tasklet = builder.add_tasklet(block, data_flow::assign, "_out", {"_in"});
    builder.add_computational_memlet(block, in, tasklet, "_in", {i});
    builder.add_computational_memlet(block, tasklet, "_out", out, {});
}

scf::For& add_loop(builder::StructuredVELKBuilder& builder, scf::Sequence& parent) {
    return builder.add_for(parent, i, symbolic::Lt(i, N), symbolic::zero(), symbolic::add(i, symbolic::one()));
}

using Shape = std::function<void(builder::StructuredVELKBuilder&, scf::Sequence&, std::size_t)>;

void nests(builder::StructuredVELKBuilder& builder, scf::Sequence& root, std::size_t loops) {
    for (std::size_t made = 0; made < loops; made += 4) {
        auto& outer = add_loop(builder, root);
        add_block(builder, outer.root());
        add_block(builder, add_loop(builder, outer.root()).root());
        auto& branch = builder.add_if_else(outer.root());
        add_block(builder, add_loop(builder, builder.add_case(branch, symbolic::Lt(N, i))).root());
        add_block(builder, builder.add_while(outer.root()).root());
    }
}

void wide(builder::StructuredVELKBuilder& builder, scf::Sequence& root, std::size_t loops) {
    auto& outer = add_loop(builder, root);
    for (std::size_t made = 1; made < loops; ++made) add_block(builder, add_loop(builder, outer.root()).root());
}

void deep(builder::StructuredVELKBuilder& builder, scf::Sequence& root, std::size_t loops) {
    scf::Sequence* parent = &root;
    for (std::size_t made = 0; made < loops; ++made) parent = &add_loop(builder, *parent).root();
    add_block(builder, *parent);
}

std::unique_ptr<StructuredVELK> build(const Shape& shape, std::size_t loops) {
    builder::StructuredVELKBuilder builder("loops", FunctionType_CPU);
    const types::Scalar f64(types::PrimitiveType::Double);
    const types::Scalar i64(types::PrimitiveType::Int64);
    builder.add_container("A", types::Pointer(f64), true);
    builder.add_container("N", i64, true);
    builder.add_container("x", f64);
    builder.add_container("i", i64);
    shape(builder, builder.subject().root(), loops);
    return builder.move();
}

struct Figures {
    std::size_t loops = 0;
    double seconds = 1e30;  // per function, best of the runs
};

Figures measure(const Shape& shape, std::size_t loops, std::size_t copies, int runs) {
    std::vector<std::unique_ptr<StructuredVELK>> functions;
    for (std::size_t c = 0; c < copies; ++c) functions.push_back(build(shape, loops));
    Figures figures;
    for (int run = 0; run < runs; ++run) {
        std::vector<std::unique_ptr<analysis::AnalysisManager>> managers;
        for (auto& function : functions) managers.push_back(std::make_unique<analysis::AnalysisManager>(*function));
        const auto start = std::chrono::steady_clock::now();
        for (auto& manager : managers) manager->get<analysis::LoopAnalysis>();
        const auto done = std::chrono::steady_clock::now();
        figures.seconds = std::min(figures.seconds, std::chrono::duration<double>(done - start).count() / copies);
        figures.loops = managers.front()->get<analysis::LoopAnalysis>().loops().size();
    }
    return figures;
}

}  // namespace

int main() {
    constexpr int runs = 7;
    const std::pair<const char*, Shape> shapes[] = {{"nests", nests}, {"wide", wide}, {"deep", deep}};
    std::printf("%-8s %10s %12s %10s %12s %8s\n", "shape", "loops", "ns/loop", "loops", "ns/loop",
                "ratio");
    for (const auto& [name, shape] : shapes) {
        const Figures small = measure(shape, 1000, 100, runs);
        const Figures large = measure(shape, 10000, 10, runs);
        const double ratio = (large.seconds / small.seconds) * (10.0 * small.loops / large.loops);
        std::printf("%-8s %10zu %12.1f %10zu %12.1f %8.2f\n", name, small.loops, small.seconds * 1e9 / small.loops,
                    large.loops, large.seconds * 1e9 / large.loops, ratio);
    }
    std::printf("ratio: time per tenfold number of loops (target <= 12)\n");
    return 0;
}
