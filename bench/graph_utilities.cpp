// Topological order and weakly connected components on chains and fan-outs of
// 10^4 and 10^5 vertices. Both must stay linear: the time ratio between the
// two sizes should be near 10 (at most 12).
//
// A single 10^4 graph stays in the caches across runs while a 10^5 graph does
// not, so the plain ratio also measures the cache cliff. The second ratio
// compares against ten distinct 10^4 graphs run one after the other: the same
// 10^5 vertices of memory, so what remains is the algorithm's own growth.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string_view>
#include <vector>

#include "ir/graph/components.h"
#include "ir/graph/graph.h"
#include "ir/graph/topological_sort.h"

namespace {

using velk::graph::Graph;
using velk::graph::Vertex;

Graph chain(std::size_t n) {
    Graph graph;
    Vertex previous = add_vertex(graph);
    for (std::size_t i = 1; i < n; ++i) {
        Vertex next = add_vertex(graph);
        add_edge(previous, next, graph);
        previous = next;
    }
    return graph;
}

Graph fan_out(std::size_t n) {
    Graph graph;
    Vertex root = add_vertex(graph);
    for (std::size_t i = 1; i < n; ++i) {
        add_edge(root, add_vertex(graph), graph);
    }
    return graph;
}

std::size_t sink = 0; // keeps results alive

void run(std::string_view algorithm, const Graph& graph) {
    if (algorithm == "topological_sort") {
        sink += velk::graph::topological_sort(graph).size();
    } else {
        sink += velk::graph::weakly_connected_components(graph).second.size();
    }
}

// Best time, in seconds, of running the algorithm over every graph in turn.
double best_seconds(std::string_view algorithm, const std::vector<Graph>& graphs, int runs) {
    double best = 1e30;
    for (int i = 0; i < runs; ++i) {
        auto start = std::chrono::steady_clock::now();
        for (const Graph& graph : graphs) {
            run(algorithm, graph);
        }
        best = std::min(
            best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    return best;
}

struct Graphs {
    const char* shape;
    std::vector<Graph> one_small, ten_small, one_large;
};

} // namespace

int main() {
    const std::size_t small = 10000;
    const std::size_t large = 100000;
    // Every graph is built before any is measured or freed, so each lies in
    // memory as a freshly built graph does, whatever ran before it.
    std::vector<Graphs> shapes;
    for (auto [shape, make] : {std::pair{"chain", &chain}, std::pair{"fan-out", &fan_out}}) {
        Graphs& graphs = shapes.emplace_back();
        graphs.shape = shape;
        graphs.one_small.push_back(make(small));
        for (int i = 0; i < 10; ++i) {
            graphs.ten_small.push_back(make(small));
        }
        graphs.one_large.push_back(make(large));
    }

    std::printf("%-17s %-8s %12s %12s %12s %8s %8s\n", "algorithm", "shape", "ns/node 1e4",
                "1e4 x10", "ns/node 1e5", "ratio", "ratio x10");
    for (const char* algorithm : {"topological_sort", "weak_components"}) {
        for (const Graphs& graphs : shapes) {
            // Rounds over the sizes, so that a slow phase of the machine does
            // not fall on one size only.
            double hot = 1e30;
            double spread = 1e30;
            double big = 1e30;
            for (int round = 0; round < 3; ++round) {
                hot = std::min(hot, best_seconds(algorithm, graphs.one_small, 10));
                spread = std::min(spread, best_seconds(algorithm, graphs.ten_small, 5) / 10);
                big = std::min(big, best_seconds(algorithm, graphs.one_large, 5));
            }
            std::printf("%-17s %-8s %12.1f %12.1f %12.1f %8.2f %8.2f\n", algorithm, graphs.shape,
                        hot / small * 1e9, spread / small * 1e9, big / large * 1e9, big / hot,
                        big / spread);
        }
    }
    return sink == 0;
}
