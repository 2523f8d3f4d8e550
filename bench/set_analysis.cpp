// The precise (isl) disjointness test across loop iterations: one test on its own, and 1,000
// tests over the accesses of one loop body, as the loop-carried dependence analysis asks them.
//
// The body is a loop over i in [0, N - 1] with a nested loop over j in [0, M - 1]; N and M are
// constant sizes. Its accesses mix flat row-major indices (M*i + j + offsets, delinearised
// before isl sees them), two-dimensional stencil indices and strided ones; every ordered pair
// of accesses of equal dimension count is one test.

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "symbolic/maps.h"
#include "symbolic/sets.h"

namespace {

using namespace velk::symbolic;

AssumptionMap loop_body() {
    AssumptionMap map;
    const auto add = [&](const char* name, const char* lower, const char* upper, bool constant) {
        Assumption a(symbol(name));
        a.lower_bound_deprecated(parse(lower));
        a.upper_bound_deprecated(parse(upper));
        a.constant(constant);
        map.insert_or_assign(symbol(name), a);
    };
    add("i", "0", "N - 1", false);
    add("j", "0", "M - 1", false);
    add("N", "1", "oo", true);
    add("M", "1", "oo", true);
    map.at(symbol("i")).map(parse("i + 1"));
    map.at(symbol("j")).map(parse("j + 1"));
    return map;
}

std::vector<Subset> accesses() {
    std::vector<Subset> result;
    for (const char* row : {"-M", "0", "M", "2*M"}) {
        for (const char* column : {"0", "1", "-1"}) {
            result.push_back({parse(std::string("M*i + j + ") + row + " + " + column)});
        }
    }
    for (int d = -3; d <= 3; ++d) result.push_back({parse("i + " + std::to_string(d))});
    for (int d = 0; d <= 3; ++d) result.push_back({parse("2*i + " + std::to_string(d))});
    for (const char* e : {"4*i + 3", "j", "N - 1 - i"}) result.push_back({parse(e)});
    for (int di = -1; di <= 1; ++di) {
        for (int dj = -1; dj <= 1; ++dj) {
            result.push_back({parse("i + " + std::to_string(di)), parse("j + " + std::to_string(dj))});
            result.push_back({parse("j + " + std::to_string(dj)), parse("i + " + std::to_string(di))});
        }
    }
    return result;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

int main() {
    const AssumptionMap body = loop_body();
    const Symbol i = symbol("i");

    // One test: an element of a flat row-major array written in row i and read back there;
    // j is not constant, so only the precise test shows that two iterations never meet.
    const Subset row = {parse("M*i + j")};
    const Subset next_row = row;
    const int repeats = 200;
    bool answer = false;
    auto start = std::chrono::steady_clock::now();
    answer = maps::is_disjoint_isl(row, next_row, i, body, body);
    const double first = seconds_since(start);
    start = std::chrono::steady_clock::now();
    for (int r = 0; r < repeats; ++r) answer = maps::is_disjoint_isl(row, next_row, i, body, body);
    const double one = seconds_since(start) / repeats;

    // 1,000 tests over the body's accesses.
    const std::vector<Subset> all = accesses();
    std::vector<std::pair<const Subset*, const Subset*>> pairs;
    for (std::size_t a = 0; a < all.size() && pairs.size() < 1000; ++a) {
        for (std::size_t b = 0; b < all.size() && pairs.size() < 1000; ++b) {
            if (all[a].size() == all[b].size()) pairs.emplace_back(&all[a], &all[b]);
        }
    }
    int disjoint = 0;
    start = std::chrono::steady_clock::now();
    for (const auto& [a, b] : pairs) disjoint += maps::is_disjoint_isl(*a, *b, i, body, body);
    const double precise = seconds_since(start);
    int independent = 0;
    start = std::chrono::steady_clock::now();
    for (const auto& [a, b] : pairs) independent += !maps::intersects(*a, *b, i, body, body);
    const double with_structural = seconds_since(start);

    std::printf("one precise disjointness test (M*i + j against itself over i): %s\n",
                answer ? "disjoint" : "not shown");
    std::printf("  first call %9.1f us, mean of %d %9.1f us\n", first * 1e6, repeats, one * 1e6);
    std::printf("%zu precise tests on one loop body (%zu accesses): %8.1f ms, %7.1f us per test, %d disjoint\n",
                pairs.size(), all.size(), precise * 1e3, precise / pairs.size() * 1e6, disjoint);
    std::printf("%zu intersects (structural proof first):          %8.1f ms, %7.1f us per test, %d disjoint\n",
                pairs.size(), with_structural * 1e3, with_structural / pairs.size() * 1e6, independent);
    return 0;
}
