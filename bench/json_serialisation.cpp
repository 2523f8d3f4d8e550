// Times dump (function to JSON text), load (JSON text to function) and clone of structured
// functions of about 10^4 and 10^5 elements. All three should be linear: the time per element
// should be about the same at both sizes.
//
// The function is a sequence of maps, each with a body of blocks computing
// B[j] = A[j] * 2.0 + B[j] through access, constant and tasklet nodes joined by memlets with
// symbolic subsets, each block followed by a transition. Every element has an id, so the
// element counter is the element count.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "builder/structured_velk_builder.h"
#include "serializer/json_serializer.h"
#include "types/pointer.h"

namespace {

using namespace velk;
namespace scf = structured_control_flow;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kBlocksPerMap = 50;

std::unique_ptr<StructuredVELK> build(std::size_t elements) {
    builder::StructuredVELKBuilder builder("bench", FunctionType_CPU);
    const types::Scalar int64(types::PrimitiveType::Int64);
    const types::Scalar dbl(types::PrimitiveType::Double);
    const types::Pointer pointer(dbl);
    builder.add_container("N", int64, true);
    builder.add_container("A", pointer, true);
    builder.add_container("B", pointer, true);
    builder.add_container("j", int64);
    builder.add_container("t", dbl);
    const auto j = symbolic::symbol("j");
    const auto N = symbolic::symbol("N");
    const scf::Assignments none;

    while (builder.subject().element_counter() < elements) {
        auto& map = builder.add_map(builder.subject().root(), j, symbolic::Lt(j, N), symbolic::zero(),
                                    symbolic::add(j, symbolic::one()),
                                    scf::ScheduleType_Sequential::create());
        for (std::size_t b = 0; b < kBlocksPerMap; ++b) {
            auto& block = builder.add_block(map.root(), none);
            auto& a = builder.add_access(block, "A");
            auto& two = builder.add_constant(block, "2.0", dbl);
            auto& b_in = builder.add_access(block, "B");
            auto& fma = builder.add_tasklet(block, data_flow::fp_fma, "_out", {"_in1", "_in2", "_in3"});
            auto& b_out = builder.add_access(block, "B");
            const symbolic::Subset at{symbolic::max(symbolic::zero(), symbolic::sub(j, symbolic::one()))};
            builder.add_memlet(block, a, "void", fma, "_in1", at, pointer);
            builder.add_memlet(block, two, "void", fma, "_in2", {}, dbl);
            builder.add_memlet(block, b_in, "void", fma, "_in3", at, pointer);
            builder.add_memlet(block, fma, "_out", b_out, "void", at, pointer);
        }
    }
    return builder.move();
}

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Best of a few runs, so that one slow run does not decide the figure.
template <typename Work>
double best_time(int runs, Work work) {
    double best = 1e300;
    for (int r = 0; r < runs; ++r) {
        auto start = Clock::now();
        work();
        best = std::min(best, seconds_since(start));
    }
    return best;
}

} // namespace

int main() {
    std::printf("%10s %10s %14s %14s %14s %12s\n", "elements", "text MB", "dump ns/elem",
                "load ns/elem", "clone ns/elem", "load/dump");
    for (std::size_t target : {std::size_t(10'000), std::size_t(100'000)}) {
        auto function = build(target);
        const double elements = static_cast<double>(function->element_counter());
        serializer::JSONSerializer serializer;

        std::string text;
        double dump = best_time(3, [&] { text = serializer.serialize(*function, nullptr, nullptr).dump(); });
        double load = best_time(3, [&] {
            serializer::json document = serializer::json::parse(text);
            auto loaded = serializer.deserialize(document);
            if (loaded->element_counter() != function->element_counter()) std::abort();
        });
        double clone = best_time(3, [&] {
            auto copy = function->clone();
            if (copy->element_counter() != function->element_counter()) std::abort();
        });
        std::printf("%10.0f %10.2f %14.0f %14.0f %14.0f %12.2f\n", elements, text.size() / 1e6,
                    dump / elements * 1e9, load / elements * 1e9, clone / elements * 1e9, load / dump);
    }
    return 0;
}
