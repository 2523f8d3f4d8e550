// Time of C++ generation for functions of 10^2, 10^3 and 10^4 blocks, beside clang-19's time to
// compile the same source with the compile driver's flags. Generation must stay linear: the
// time ratio per tenfold size should be near 10 (at most 12).
//
// As in the topological order benchmark, "1e3 x10" generates ten distinct 10^3-block functions
// one after the other: the memory of one 10^4 function. Its time against the 10^4 row separates
// the generator's own growth from the cost of walking a representation that no longer fits the
// caches (most of a block's time is the walk of its data-flow graph).
//
// The function holds groups of ten blocks, each group the body of a for loop over i and every
// block one tasklet A[i] = A[i] + c (c a constant of its own), with a transition after every
// second block; so the tree, the data-flow dispatch and the expression printers all take part.
// "generate" is generate() followed by as_source() into a temporary folder; the compile time is
// one run of clang-19 -c on that source.

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "analysis/analysis_manager.h"
#include "builder/structured_velk_builder.h"
#include "codegen/code_snippet_factory.h"
#include "codegen/cpp_code_generator.h"
#include "codegen/dispatchers/register_default_dispatchers.h"
#include "codegen/instrumentation/arg_capture_plan.h"
#include "codegen/instrumentation/instrumentation_plan.h"
#include "types/pointer.h"
#include "types/scalar.h"

extern char** environ;

namespace {

using namespace velk;
using Clock = std::chrono::steady_clock;

const types::Scalar f64(types::PrimitiveType::Double);
const types::Scalar i64(types::PrimitiveType::Int64);

std::unique_ptr<builder::StructuredVELKBuilder> make_function(std::size_t blocks) {
    auto b = std::make_unique<builder::StructuredVELKBuilder>("bench", FunctionType_CPU);
    const types::Pointer pointer(f64);
    b->add_container("A", pointer, true);
    b->add_container("n", i64, true);
    b->add_container("i", i64);
    b->add_container("k", i64);
    const auto i = symbolic::symbol("i");
    structured_control_flow::Sequence* body = nullptr;
    for (std::size_t j = 0; j < blocks; ++j) {
        if (j % 10 == 0) {
            body = &b->add_for(b->subject().root(), i, symbolic::Lt(i, symbolic::symbol("n")),
                               symbolic::integer(0), symbolic::add(i, symbolic::integer(1)))
                        .root();
        }
        builder::StructuredVELKBuilder::Assignments assignments;
        if (j % 2 == 1) {
            assignments.emplace(symbolic::symbol("k"),
                                symbolic::add(symbolic::symbol("k"), symbolic::integer(j)));
        }
        auto& block = b->add_block(*body, assignments);
        auto& tasklet = b->add_tasklet(block, data_flow::fp_add, "_out", {"_in1", "_in2"});
        b->add_computational_memlet(block, b->add_access(block, "A"), tasklet, "_in1", {i},
                                    pointer);
        b->add_computational_memlet(block, b->add_constant(block, std::to_string(j) + ".5", f64),
                                    tasklet, "_in2", {}, f64);
        b->add_computational_memlet(block, tasklet, "_out", b->add_access(block, "A"), {i},
                                    pointer);
    }
    return b;
}

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double generate(StructuredVELK& function, const std::filesystem::path& folder) {
    const auto start = Clock::now();
    analysis::AnalysisManager manager(function);
    auto instrumentation = codegen::InstrumentationPlan::none(function);
    auto capture = codegen::ArgCapturePlan::none(function);
    auto snippets = std::make_shared<codegen::CodeSnippetFactory>();
    codegen::CPPCodeGenerator generator(function, manager, *instrumentation, *capture, snippets,
                                        "");
    generator.generate();
    generator.as_source(folder / "bench.h", folder / "bench.cpp");
    return seconds_since(start);
}

// clang-19 -c with the compile driver's flags; negative when it fails.
double compile(const std::filesystem::path& folder) {
    const std::string include =
        "-I" + (std::filesystem::path(__FILE__).parent_path().parent_path() / "runtime" / "include")
                   .string();
    const std::string source = (folder / "bench.cpp").string();
    const std::string object = (folder / "bench.o").string();
    std::vector<std::string> args = {
        "clang-19",       "-c",    "-fPIC", "-O3", "-march=native", "-mtune=native",
        "-funroll-loops", include, source,  "-o",  object};
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    // The compiler's own remarks would break up the table.
    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    posix_spawn_file_actions_addopen(&quiet, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&quiet, STDOUT_FILENO, STDERR_FILENO);
    const auto start = Clock::now();
    pid_t pid = 0;
    const int started = posix_spawnp(&pid, argv[0], &quiet, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&quiet);
    if (started != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    const double elapsed = seconds_since(start);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? elapsed : -1;
}

} // namespace

int main() {
    codegen::register_default_dispatchers();
    std::string pattern =
        (std::filesystem::temp_directory_path() / "velk_bench_codegen_XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) return 1;
    const std::filesystem::path folder = pattern;

    std::printf("%8s %14s %8s %14s\n", "blocks", "generate [ms]", "ratio", "clang-19 [ms]");
    double previous = 0;
    for (std::size_t blocks : {100u, 1000u, 10000u}) {
        auto b = make_function(blocks);
        // Best of a few runs, more for the small sizes whose times are short.
        const int runs = blocks >= 10000 ? 5 : 20;
        double best = 1e30;
        for (int r = 0; r < runs; ++r) best = std::min(best, generate(b->subject(), folder));
        const double compiled = compile(folder);
        char ratio[32] = "-";
        if (previous > 0) std::snprintf(ratio, sizeof ratio, "%.1f", best / previous);
        std::printf("%8zu %14.2f %8s %14.0f\n", blocks, best * 1e3, ratio, compiled * 1e3);
        previous = best;
    }

    std::vector<std::unique_ptr<builder::StructuredVELKBuilder>> tenfold;
    for (int k = 0; k < 10; ++k) tenfold.push_back(make_function(1000));
    double best = 1e30;
    for (int r = 0; r < 5; ++r) {
        double sum = 0;
        for (auto& b : tenfold) sum += generate(b->subject(), folder);
        best = std::min(best, sum);
    }
    std::printf("%8s %14.2f %8.2f  (10^4 row / this row)\n", "1e3 x10", best * 1e3,
                previous / best);
    std::filesystem::remove_all(folder);
    return 0;
}
