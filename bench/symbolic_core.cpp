// Times the symbolic core on index-expression workloads (construction, expand, subs, parse,
// print) and runs the same workloads in SymPy (bench/symbolic_core_sympy.py, through the
// project's .venv) in the same run, printing both figures and their ratio.
//
//   bench_symbolic_core [reps]     environment: VELK_PYTHON overrides the interpreter

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "symbolic/core/symcore.h"

using namespace symcore;

namespace {

// Workloads are timed per operation in this process, then timed again by a child Python process
// whose output is read back as name and seconds pairs; main joins the two maps by workload name.
// The timed lambdas fold their results into sink, and main's exit status depends on it.
std::size_t sink = 0;  // keeps results observable so the work is not optimised away

// Best time per operation over a few runs; fn returns the number of operations it did.
double best_of(int runs, const std::function<int()>& fn) {
    double best = std::numeric_limits<double>::infinity();
    for (int r = 0; r < runs; ++r) {
        auto start = std::chrono::steady_clock::now();
        int count = fn();
        std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        // The minimum is kept because interruptions only lengthen a run. fn must return a non-zero
        // count: 0.004 s over 4000 operations gives 1 us.
        best = std::min(best, elapsed.count() / count);
    }
    return best;
}

std::map<std::string, double> run_symcore(int reps) {
    auto i = symbol("i"), j = symbol("j"), k = symbol("k");
    auto N = symbol("N"), M = symbol("M"), L = symbol("L");
    auto affine_of = [&](int r) { return add({mul({i, N, M}), mul(j, M), k, integer(r)}); };
    std::map<std::string, double> t;

    t["construct"] = best_of(3, [&] {
        for (int r = 0; r < reps; ++r) {
            // Nested two-operand calls build each intermediate sum and product, unlike affine_of,
            // which passes whole operand lists.
            auto a = add(add(add(mul(mul(i, N), M), mul(j, M)), k), integer(r));
            auto b = add(add(mul(mul(add(i, integer(r)), L), M), mul(sub(j, integer(1)), M)), mul(integer(2), k));
            sink += a->hash() ^ b->hash();
        }
        return 2 * reps;
    });

    // Inputs are built outside the timed lambda, so only expand is measured. Factors of three,
    // three and two terms multiply out to at most 18 products.
    vec_basic products;
    for (int r = 0; r < reps; ++r)
        products.push_back(mul({add({i, j, integer(r)}), add({N, M, integer(1)}), add(k, integer(2))}));
    t["expand"] = best_of(3, [&] {
        for (const auto& p : products) sink += expand(p)->hash();
        return reps;
    });

    vec_basic affine;
    for (int r = 0; r < reps; ++r) affine.push_back(affine_of(r));
    // With r = 3, i*N*M + j*M + k + 3 becomes (i + 1)*N*M + 2*j*M + k + 3.
    map_basic_basic moves{{i, add(i, integer(1))}, {j, mul(integer(2), j)}};
    t["subs"] = best_of(3, [&] {
        for (const auto& e : affine) sink += subs(e, moves)->hash();
        return reps;
    });

    std::vector<std::string> texts;
    for (int r = 0; r < reps; ++r) {
        texts.push_back("i*N*M + j*M + k + " + std::to_string(r));
        texts.push_back("2*(i + " + std::to_string(r) + ")*M - j/(N + 1) + (k - 1)**2");
    }
    t["parse"] = best_of(3, [&] {
        for (const auto& s : texts) sink += parse(s)->hash();
        return static_cast<int>(texts.size());
    });

    vec_basic printed = affine;
    // Stays within products only for reps >= 1, which main ensures: reps = 1 takes one entry, reps
    // = 2000 takes 501.
    for (int r = 0; r < reps / 4 + 1; ++r) printed.push_back(expand(products[r]));
    t["print"] = best_of(3, [&] {
        for (const auto& e : printed) sink += str(*e).size();
        return static_cast<int>(printed.size());
    });
    return t;
}

std::map<std::string, double> run_sympy(int reps) {
    std::map<std::string, double> t;
    // Two levels up from this source's path as the compiler recorded it, so a relative path
    // resolves against the working directory.
    std::filesystem::path root = std::filesystem::path(__FILE__).parent_path().parent_path();
    const char* env = std::getenv("VELK_PYTHON");
    std::string python = env ? env : (root / ".venv" / "bin" / "python").string();
    std::string cmd = "'" + python + "' '" + (root / "bench" / "symbolic_core_sympy.py").string() + "' " +
                      std::to_string(reps);
    FILE* pipe = popen(cmd.c_str(), "r");
    // A missing interpreter usually still yields a pipe, since popen starts a shell; the map then
    // stays empty because nothing can be parsed.
    if (!pipe) return t;
    // Holds the 63 characters the scan allows plus the terminator. Reading stops at the first
    // entry that is not a name and a number.
    char name[64];
    double seconds;
    while (std::fscanf(pipe, "%63s %lf", name, &seconds) == 2) t[name] = seconds;
    pclose(pipe);
    return t;
}

} // namespace

int main(int argc, char** argv) {
    // Non-numeric text parses as 0 and is raised to 1.
    int reps = argc > 1 ? std::max(1, std::atoi(argv[1])) : 2000;
    auto ours = run_symcore(reps);
    // SymPy is slow: fewer repetitions give the same per-operation figure in reasonable time.
    auto theirs = run_sympy(std::max(1, reps / 4));

    std::printf("%-10s %14s %14s %9s\n", "workload", "symcore", "sympy", "ratio");
    double worst = std::numeric_limits<double>::infinity();
    for (const char* name : {"construct", "expand", "subs", "parse", "print"}) {
        double a = ours[name];
        auto it = theirs.find(name);
        if (it == theirs.end()) {
            std::printf("%-10s %11.3f us %14s %9s\n", name, a * 1e6, "-", "-");
            // Zero sticks through the later std::min calls, so one missing workload makes the
            // smallest ratio 0.0x.
            worst = 0;
            continue;
        }
        // Above 1 means symcore is faster: 50 us against 2 us prints 25.0x.
        double ratio = it->second / a;
        worst = std::min(worst, ratio);
        std::printf("%-10s %11.3f us %11.3f us %8.1fx\n", name, a * 1e6, it->second * 1e6, ratio);
    }
    if (theirs.empty()) std::printf("SymPy did not run (expected .venv/bin/python with sympy)\n");
    else std::printf("smallest ratio: %.1fx (target: 30x)\n", worst);
    return sink == 42 ? 1 : 0;
}
