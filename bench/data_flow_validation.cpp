// Validation of data-flow graphs shaped as chains and fan-outs of 10^4 and 10^5 nodes. It must
// stay linear: the time ratio between the two sizes should be near 10 (at most 12).
//
// chain:   x -> assign -> x -> assign -> ... (every access node read once, written once)
// fan-out: one access node read by n/2 assign tasklets, each writing its own access node
//
// One 10^4 graph stays in the caches across runs while a 10^5 graph does not, so the plain
// ratio also measures the cache cliff (every node and memlet is reached through a hash map).
// The second ratio compares against ten distinct 10^4 graphs validated one after the other:
// the same amount of memory, so what remains is the algorithm's own growth.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "ir/data_flow/access_node.h"
#include "ir/data_flow/data_flow_graph.h"
#include "ir/data_flow/tasklet.h"
#include "ir/function.h"
#include "types/scalar.h"

namespace {

using namespace velk;
using namespace velk::data_flow;

class BenchFunction : public Function {
public:
    BenchFunction() : Function("bench", FunctionType_CPU) {
        containers_["x"] = std::make_unique<types::Scalar>(types::PrimitiveType::Double);
    }
};

const types::Scalar f64(types::PrimitiveType::Double);

// n nodes: access, then pairs of an assign tasklet and the access node it writes. Each
// tasklet reads the previous access node (chain) or the first one (fan-out).
std::unique_ptr<DataFlowGraph> make(std::size_t n, bool fan_out) {
    auto graph = std::make_unique<DataFlowGraph>();
    std::uint64_t id = 1;
    AccessNode& root = graph->add_node<AccessNode>(id++, DebugInfo(), "x");
    AccessNode* previous = &root;
    for (std::size_t i = 1; i + 1 < n; i += 2) {
        auto& t = graph->add_node<Tasklet>(id++, DebugInfo(), assign, "_out",
                                           std::vector<std::string>{"_in"});
        auto& next = graph->add_node<AccessNode>(id++, DebugInfo(), "x");
        graph->add_memlet(id++, DebugInfo(), fan_out ? root : *previous, "void", t, "_in", {},
                          f64);
        graph->add_memlet(id++, DebugInfo(), t, "_out", next, "void", {}, f64);
        previous = &next;
    }
    return graph;
}

// Best time, in seconds, of validating every graph in turn.
double best_seconds(const std::vector<std::unique_ptr<DataFlowGraph>>& graphs,
                    const Function& function, int runs) {
    double best = 1e30;
    for (int i = 0; i < runs; ++i) {
        auto start = std::chrono::steady_clock::now();
        for (const auto& graph : graphs) {
            graph->validate(function);
        }
        std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        best = std::min(best, elapsed.count());
    }
    return best;
}

} // namespace

int main() {
    BenchFunction function;
    std::printf("validation  %10s %10s %10s %12s %14s\n", "ns/n 1e4", "ns/n 10x1e4", "ns/n 1e5",
                "ratio 1e5/1e4", "ratio 1e5/10x1e4");
    for (bool fan_out : {false, true}) {
        std::vector<std::unique_ptr<DataFlowGraph>> one, ten, large;
        one.push_back(make(10000, fan_out));
        for (int i = 0; i < 10; ++i) ten.push_back(make(10000, fan_out));
        large.push_back(make(100000, fan_out));
        double t_one = best_seconds(one, function, 20);
        double t_ten = best_seconds(ten, function, 5);
        double t_large = best_seconds(large, function, 5);
        std::printf("%-10s  %10.1f %10.1f %10.1f %12.2f %14.2f\n", fan_out ? "fan-out" : "chain",
                    t_one / 1e4 * 1e9, t_ten / 1e5 * 1e9, t_large / 1e5 * 1e9, t_large / t_one,
                    t_large / t_ten * 10);
    }
    return 0;
}
