// The deterministic node order and validation of data-flow graphs, on chains and fan-outs of
// 10^4 and 10^5 nodes. Both must stay linear: the time ratio between the two sizes should be
// near 10 (at most 12).
//
// A chain alternates access nodes and assign tasklets; a fan-out is one access node read by
// n/2 assign tasklets, each writing its own access node, so the one fork carries n/2 branches
// and there are n/2 sinks.
//
// As in the graph utilities benchmark, "1e4 x10" runs ten distinct 10^4 graphs one after the
// other: the same amount of memory as one 10^5 graph, which separates the algorithm's own
// growth from the cache cliff between the sizes.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string_view>
#include <vector>

#include "builder/structured_velk_builder.h"
#include "ir/data_flow/access_node.h"
#include "ir/data_flow/data_flow_graph.h"
#include "ir/data_flow/tasklet.h"
#include "ir/function_type.h"
#include "types/scalar.h"

namespace {

using velk::DebugInfo;
using velk::data_flow::AccessNode;
using velk::data_flow::DataFlowGraph;
using velk::data_flow::DataFlowNode;
using velk::data_flow::Tasklet;

const velk::types::Scalar f64(velk::types::PrimitiveType::Double);

struct Builder {
    std::unique_ptr<DataFlowGraph> graph = std::make_unique<DataFlowGraph>();
    std::uint64_t next_id = 1;

    AccessNode& access(const char* data) {
        return graph->add_node<AccessNode>(next_id++, DebugInfo(), std::string(data));
    }
    Tasklet& assign(DataFlowNode& in, DataFlowNode& out) {
        Tasklet& tasklet = graph->add_node<Tasklet>(next_id++, DebugInfo(),
                                                    velk::data_flow::assign, std::string("_out"),
                                                    std::vector<std::string>{"_in"});
        graph->add_memlet(next_id++, DebugInfo(), in, "void", tasklet, "_in", {}, f64);
        graph->add_memlet(next_id++, DebugInfo(), tasklet, "_out", out, "void", {}, f64);
        return tasklet;
    }
};

std::unique_ptr<DataFlowGraph> chain(std::size_t n) {
    Builder b;
    DataFlowNode* previous = &b.access("x");
    for (std::size_t i = 1; i + 1 < n; i += 2) {
        AccessNode& next = b.access(i % 4 == 1 ? "y" : "x");
        b.assign(*previous, next);
        previous = &next;
    }
    return std::move(b.graph);
}

std::unique_ptr<DataFlowGraph> fan_out(std::size_t n) {
    Builder b;
    AccessNode& root = b.access("x");
    for (std::size_t i = 1; i + 1 < n; i += 2) {
        b.assign(root, b.access("y"));
    }
    return std::move(b.graph);
}

std::size_t sink = 0; // keeps results alive

void run(std::string_view operation, const DataFlowGraph& graph, const velk::Function& function) {
    if (operation == "topological_sort") {
        sink += graph.topological_sort().size();
    } else {
        graph.validate(function);
        ++sink;
    }
}

using Graphs = std::vector<std::unique_ptr<DataFlowGraph>>;

// Best time, in seconds, of running the operation over every graph in turn.
double best_seconds(std::string_view operation, const Graphs& graphs,
                    const velk::Function& function, int runs) {
    double best = 1e30;
    for (int i = 0; i < runs; ++i) {
        auto start = std::chrono::steady_clock::now();
        for (const auto& graph : graphs) {
            run(operation, *graph, function);
        }
        best = std::min(
            best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    return best;
}

struct Shape {
    const char* name;
    Graphs one_small, ten_small, one_large;
};

} // namespace

int main() {
    const std::size_t small = 10000;
    const std::size_t large = 100000;

    velk::builder::StructuredVELKBuilder builder("f", velk::FunctionType_CPU);
    builder.add_container("x", f64);
    builder.add_container("y", f64);
    const velk::Function& function = builder.function();

    // Every graph is built before any is measured, so each lies in memory as a freshly built
    // graph does, whatever ran before it.
    std::vector<Shape> shapes;
    for (auto [name, make] : {std::pair{"chain", &chain}, std::pair{"fan-out", &fan_out}}) {
        Shape& shape = shapes.emplace_back();
        shape.name = name;
        shape.one_small.push_back(make(small));
        for (int i = 0; i < 10; ++i) {
            shape.ten_small.push_back(make(small));
        }
        shape.one_large.push_back(make(large));
    }

    std::printf("%-17s %-8s %12s %12s %12s %8s %8s\n", "operation", "shape", "ns/node 1e4",
                "1e4 x10", "ns/node 1e5", "ratio", "ratio x10");
    for (const char* operation : {"topological_sort", "validate"}) {
        for (const Shape& shape : shapes) {
            // Rounds over the sizes, so that a slow phase of the machine does not fall on one
            // size only.
            double hot = 1e30;
            double spread = 1e30;
            double big = 1e30;
            for (int round = 0; round < 3; ++round) {
                hot = std::min(hot, best_seconds(operation, shape.one_small, function, 10));
                spread = std::min(spread,
                                  best_seconds(operation, shape.ten_small, function, 3) / 10);
                big = std::min(big, best_seconds(operation, shape.one_large, function, 3));
            }
            std::printf("%-17s %-8s %12.1f %12.1f %12.1f %8.2f %8.2f\n", operation, shape.name,
                        hot / small * 1e9, spread / small * 1e9, big / large * 1e9, big / hot,
                        big / spread);
        }
    }
    return sink == 0;
}
