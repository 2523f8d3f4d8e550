// Runs the module's whole simplify() sequence on a chain of 10^2, 10^3 and 10^4 blocks. Every
// block reads what the one before wrote and a last block stores the result, so the chain stays
// live: block fusion folds it into one block, symbol propagation and the dead-data passes look
// at every read. Three chains: A indexed by numbers, by a symbol stepped along the chain, and by
// a symbol set once at the start (every read then takes its value from one far definition).
// The work must grow with the blocks: the time ratio per tenfold size should stay
// near 10 (target: at most 15); near 100 means a step redoes work over the whole function per
// block.
//
// The chain repeats: u = x * 1.5; v = u; x = v + A[k], each statement a block of its own, and
// ends with A[0] = x.
//
// Then the statements x[k] = x[k] * 2 for k < n, each a block of its own as the module's
// add_assignment builds them: in a straight line, and as n / 4 loops of 4 statements each,
// indexed x[k] in loops over i < m (constant indices), x[4 * k + i] in loops over i < 4 (each
// loop and statement on its own range of x), or x[i] in loops over i < m (every loop asks the
// same questions). Target: 10^4 statements under 10 s in each form, at most 15 times the time
// of 10^3. Sizes of 10^4 and more take the best of two runs, the first of which also grows
// the heap.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "analysis/analysis_manager.h"
#include "builder/structured_velk_builder.h"
#include "passes/pass.h"
#include "passes/simplify.h"

namespace {

using namespace velk;
namespace scf = structured_control_flow;
namespace df = data_flow;

void statement(builder::StructuredVELKBuilder& builder, scf::Sequence& root, const char* out,
               const symbolic::Subset* out_index, df::TaskletCode code, const char* in,
               const symbolic::Subset* in_index, const char* literal,
               const scf::Assignments& assignments = {}) {
    const types::Scalar f64(types::PrimitiveType::Double);
    const types::Pointer doubles(f64);
    scf::Block& block = builder.add_block(root, assignments);
    auto& tasklet = builder.add_tasklet(block, code, "_out",
                                        literal || in_index
                                            ? std::vector<std::string>{"_in0", "_in1"}
                                            : std::vector<std::string>{"_in0"});
    builder.add_computational_memlet(block, builder.add_access(block, in), tasklet, "_in0", {},
                                     f64);
    if (literal) {
        builder.add_computational_memlet(block, builder.add_constant(block, literal, f64),
                                         tasklet, "_in1", {}, f64);
    } else if (in_index) {
        builder.add_computational_memlet(block, builder.add_access(block, "A"), tasklet, "_in1",
                                         *in_index, doubles);
    }
    if (out_index) {
        builder.add_computational_memlet(block, tasklet, "_out", builder.add_access(block, out),
                                         *out_index, doubles);
    } else {
        builder.add_computational_memlet(block, tasklet, "_out", builder.add_access(block, out),
                                         {}, f64);
    }
}

// How x = v + A[k] indexes A: by the block's number; at an integer symbol s that the
// transition after every third block steps (s = s + 1, from s = 0); or at s = m, set once at the
// start from an argument m, so every read of s may take m from the one far definition.
enum class Index { Number, Stepped, SetOnce };
const char* const index_titles[] = {"", ", reading A[s] with s stepped every third block",
                                    ", reading A[s] with s = m set once at the start"};

std::unique_ptr<StructuredVELK> chain(std::size_t blocks, Index mode) {
    const bool counted = mode != Index::Number;
    builder::StructuredVELKBuilder builder("chain", FunctionType_CPU);
    const types::Scalar f64(types::PrimitiveType::Double);
    builder.add_container("A", types::Pointer(f64), true);
    for (const char* name : {"x", "u", "v"}) builder.add_container(name, f64);
    builder.add_container("s", types::Scalar(types::PrimitiveType::Int64));
    builder.add_container("m", types::Scalar(types::PrimitiveType::Int64), true);
    const symbolic::Symbol s = symbolic::symbol("s");
    scf::Sequence& root = builder.subject().root();
    if (mode == Index::Stepped) builder.add_block(root, {{s, symbolic::integer(0)}});
    if (mode == Index::SetOnce) builder.add_block(root, {{s, symbolic::symbol("m")}});
    for (std::size_t k = 0; k < blocks; ++k) {
        const symbolic::Subset index{counted ? symbolic::Expression(s)
                                             : symbolic::integer(static_cast<std::int64_t>(k / 3))};
        scf::Assignments step;
        if (mode == Index::Stepped) step.insert({s, symbolic::add(s, symbolic::integer(1))});
        switch (k % 3) {
        case 0: statement(builder, root, "u", nullptr, df::fp_mul, "x", nullptr, "1.5"); break;
        case 1: statement(builder, root, "v", nullptr, df::assign, "u", nullptr, nullptr); break;
        default:
            statement(builder, root, "x", nullptr, df::fp_add, "v", &index, nullptr, step);
            break;
        }
    }
    const symbolic::Subset first{symbolic::integer(0)};
    statement(builder, root, "A", &first, df::assign, "x", nullptr, nullptr);
    return builder.move();
}

// x[k] = x[k] * 2 as a block of its own.
void doubling(builder::StructuredVELKBuilder& builder, scf::Sequence& parent,
              const symbolic::Expression& index) {
    const types::Scalar f64(types::PrimitiveType::Double);
    const types::Pointer doubles(f64);
    scf::Block& block = builder.add_block(parent);
    auto& tasklet = builder.add_tasklet(block, df::fp_mul, "_out", {"_in0", "_in1"});
    builder.add_computational_memlet(block, builder.add_constant(block, "2", f64), tasklet,
                                     "_in0", {}, f64);
    builder.add_computational_memlet(block, builder.add_access(block, "x"), tasklet, "_in1",
                                     {index}, doubles);
    builder.add_computational_memlet(block, tasklet, "_out", builder.add_access(block, "x"),
                                     {index}, doubles);
}

enum class Shape { StraightLine, LoopsConstant, LoopsAffine, LoopsSame };
const char* const shape_titles[] = {
    "x[k] = x[k] * 2 in a straight line",
    "x[k] = x[k] * 2 as loops over i < m of 4 statements",
    "x[4 * k + i] = x[4 * k + i] * 2 as loops over i < 4 of 4 statements",
    "x[i] = x[i] * 2 as loops over i < m of 4 statements"};

std::unique_ptr<StructuredVELK> doublings(std::size_t statements, Shape shape) {
    builder::StructuredVELKBuilder builder("doublings", FunctionType_CPU);
    builder.add_container("x", types::Pointer(types::Scalar(types::PrimitiveType::Double)), true);
    builder.add_container("m", types::Scalar(types::PrimitiveType::Int64), true);
    builder.add_container("i", types::Scalar(types::PrimitiveType::Int64));
    const symbolic::Symbol i = symbolic::symbol("i");
    scf::Sequence& root = builder.subject().root();
    const auto number = [](std::size_t k) { return symbolic::integer(static_cast<std::int64_t>(k)); };
    if (shape == Shape::StraightLine) {
        for (std::size_t k = 0; k < statements; ++k) doubling(builder, root, number(k));
        return builder.move();
    }
    const symbolic::Expression bound =
        shape == Shape::LoopsAffine ? number(4) : symbolic::Expression(symbolic::symbol("m"));
    for (std::size_t first = 0; first < statements; first += 4) {
        auto& loop = builder.add_for(root, i, symbolic::Lt(i, bound), symbolic::zero(),
                                     symbolic::add(i, symbolic::one()));
        for (std::size_t k = first; k < first + 4 && k < statements; ++k) {
            switch (shape) {
            case Shape::LoopsConstant: doubling(builder, loop.root(), number(k)); break;
            case Shape::LoopsAffine:
                doubling(builder, loop.root(), symbolic::add(symbolic::mul(number(4), number(k)), i));
                break;
            default: doubling(builder, loop.root(), i); break;
            }
        }
    }
    return builder.move();
}

using Clock = std::chrono::steady_clock;

// Seconds spent per step ("9 CommonAssignmentElimination") in the last run timed.
std::map<std::string, double> step_seconds;

// Best of `attempts` runs on fresh functions from `make`, in seconds.
template <class Make>
double best(Make make, int attempts) {
    double seconds = 1e30;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        auto function = make();
        builder::StructuredVELKBuilder builder(*function);
        analysis::AnalysisManager manager(*function);
        step_seconds.clear();
        const auto start = Clock::now();
        auto last = start;
        passes::simplify(builder, manager, [&](int step, const passes::Pass& pass, bool) {
            const auto now = Clock::now();
            step_seconds[std::to_string(step) + " " + pass.name()] +=
                std::chrono::duration<double>(now - last).count();
            last = now;
        });
        const auto end = Clock::now();
        seconds = std::min(seconds, std::chrono::duration<double>(end - start).count());
    }
    return seconds;
}

// The three steps that took longest in the last run timed.
std::string slowest_steps() {
    std::vector<std::pair<double, std::string>> steps;
    for (const auto& [step, time] : step_seconds) steps.emplace_back(time, step);
    std::sort(steps.rbegin(), steps.rend());
    std::string slowest;
    for (std::size_t k = 0; k < std::min<std::size_t>(3, steps.size()); ++k) {
        char part[96];
        std::snprintf(part, sizeof part, "%s%s %.3f s", k ? ", " : "", steps[k].second.c_str(),
                      steps[k].first);
        slowest += part;
    }
    return slowest;
}

}  // namespace

// Sizes may be given on the command line (e.g. 10000 20000 40000, to see whether a doubling
// costs about twice); the default is 100 1000 10000.
int main(int argc, char** argv) {
    std::vector<std::size_t> sizes;
    for (int k = 1; k < argc; ++k) sizes.push_back(std::stoul(argv[k]));
    if (sizes.empty()) sizes = {100, 1000, 10000};
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    for (Index mode : {Index::Number, Index::Stepped, Index::SetOnce}) {
        std::printf("simplify() on chained blocks%s\n%-8s %12s %8s\n",
                    index_titles[static_cast<int>(mode)], "blocks", "seconds", "ratio");
        double previous = 0;
        for (std::size_t blocks : sizes) {
            const double seconds =
                best([&] { return chain(blocks, mode); }, blocks >= 10000 ? 1 : 3);
            std::printf("%-8zu %12.4f %8.1f   slowest steps: %s\n", blocks, seconds,
                        previous > 0 ? seconds / previous : 0.0, slowest_steps().c_str());
            previous = seconds;
        }
    }
    for (Shape shape : {Shape::StraightLine, Shape::LoopsConstant, Shape::LoopsAffine, Shape::LoopsSame}) {
        std::printf("simplify() on %s\n%-8s %12s %8s\n", shape_titles[static_cast<int>(shape)],
                    "stmts", "seconds", "ratio");
        double previous = 0;
        for (std::size_t statements : sizes) {
            const double seconds =
                best([&] { return doublings(statements, shape); }, statements >= 10000 ? 2 : 3);
            std::printf("%-8zu %12.4f %8.1f   slowest steps: %s\n", statements, seconds,
                        previous > 0 ? seconds / previous : 0.0, slowest_steps().c_str());
            previous = seconds;
        }
    }
    return 0;
}
