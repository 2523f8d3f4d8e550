// Removing data flow from fan-outs of 10^4 and 10^5 nodes through the builder. Every removal
// must cost time in proportion to what it removes, not to the degree of the nodes it touches,
// so the time ratio between the two sizes should be near 10 (see "ratio x10" below).
//
// clear_node: one access node read by n/2 assign tasklets, each writing its own access node;
// every tasklet is cleared, last added first, so each memlet leaving the shared node is the
// last of its out-edges at the time.
//
// merge_siblings: n/2 add tasklets, each reading an access node x through "_in1" and a second
// access node of the same container through "_in2", and writing its own access node. The
// memlets from the second node were added in reverse order, so the tasklets, visited in x's
// order, meet them from the back of its out-edges.
//
// Only the operation is timed, on freshly built functions each run. "1e4 x10" runs it on ten
// distinct 10^4-node functions one after the other: as much memory as one 10^5-node function,
// which separates the operation's own growth from the cache and allocator cliff between the
// sizes.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "builder/structured_velk_builder.h"
#include "ir/data_flow/access_node.h"
#include "ir/data_flow/data_flow_graph.h"
#include "ir/data_flow/tasklet.h"
#include "ir/function_type.h"
#include "types/scalar.h"

namespace {

using namespace velk;
namespace df = data_flow;
namespace scf = structured_control_flow;

const types::Scalar f64(types::PrimitiveType::Double);

struct Subject {
    std::unique_ptr<builder::StructuredVELKBuilder> builder;
    scf::Block* block = nullptr;
    df::AccessNode* shared = nullptr;
    std::vector<df::Tasklet*> tasklets;
};

Subject start() {
    Subject s;
    s.builder = std::make_unique<builder::StructuredVELKBuilder>("editing", FunctionType_CPU);
    s.builder->add_container("x", f64);
    s.builder->add_container("y", f64);
    s.block = &s.builder->add_block(s.builder->subject().root());
    return s;
}

Subject clear_subject(std::size_t n) {
    Subject s = start();
    auto& b = *s.builder;
    s.shared = &b.add_access(*s.block, "x");
    for (std::size_t i = 1; i + 1 < n; i += 2) {
        df::Tasklet& t = b.add_tasklet(*s.block, df::assign, "_out", {"_in"});
        b.add_computational_memlet(*s.block, *s.shared, t, "_in", {}, f64);
        b.add_computational_memlet(*s.block, t, "_out", b.add_access(*s.block, "y"), {}, f64);
        s.tasklets.push_back(&t);
    }
    return s;
}

Subject merge_subject(std::size_t n) {
    Subject s = start();
    auto& b = *s.builder;
    s.shared = &b.add_access(*s.block, "x");
    df::AccessNode& sibling = b.add_access(*s.block, "x");
    for (std::size_t i = 2; i + 1 < n; i += 2) {
        df::Tasklet& t = b.add_tasklet(*s.block, df::fp_add, "_out", {"_in1", "_in2"});
        b.add_computational_memlet(*s.block, *s.shared, t, "_in1", {}, f64);
        b.add_computational_memlet(*s.block, t, "_out", b.add_access(*s.block, "y"), {}, f64);
        s.tasklets.push_back(&t);
    }
    for (auto it = s.tasklets.rbegin(); it != s.tasklets.rend(); ++it) {
        b.add_computational_memlet(*s.block, sibling, **it, "_in2", {}, f64);
    }
    return s;
}

// The operation on one subject; the subject is left as the operation leaves it.
void clear_all(Subject& s) {
    for (auto it = s.tasklets.rbegin(); it != s.tasklets.rend(); ++it) {
        s.builder->clear_node(*s.block, **it);
    }
    if (s.block->dataflow().out_degree(*s.shared) != 0) std::abort();
}

void merge(Subject& s) {
    s.builder->merge_siblings(*s.shared);
    if (s.block->dataflow().out_degree(*s.shared) != 2 * s.tasklets.size()) std::abort();
}

struct Operation {
    const char* name;
    Subject (*make)(std::size_t);
    void (*run)(Subject&);
};

// Best time, in seconds, of running the operation on `copies` fresh subjects of n nodes in
// turn. All subjects are built before the clock starts.
double best_seconds(const Operation& op, std::size_t n, std::size_t copies, int runs) {
    double best = 1e30;
    for (int i = 0; i < runs; ++i) {
        std::vector<Subject> subjects;
        for (std::size_t c = 0; c < copies; ++c) subjects.push_back(op.make(n));
        auto begin = std::chrono::steady_clock::now();
        for (Subject& s : subjects) op.run(s);
        auto end = std::chrono::steady_clock::now();
        best = std::min(best, std::chrono::duration<double>(end - begin).count());
    }
    return best;
}

} // namespace

int main() {
    const std::size_t small = 10'000;
    const std::size_t large = 100'000;
    std::printf("%-15s %12s %12s %12s %8s %8s\n", "operation", "ns/node 1e4", "1e4 x10",
                "ns/node 1e5", "ratio", "ratio x10");
    for (const Operation& op : {Operation{"clear_node", &clear_subject, &clear_all},
                                Operation{"merge_siblings", &merge_subject, &merge}}) {
        const double one = best_seconds(op, small, 1, 5);
        const double ten = best_seconds(op, small, 10, 3) / 10;
        const double big = best_seconds(op, large, 1, 3);
        std::printf("%-15s %12.1f %12.1f %12.1f %8.2f %8.2f\n", op.name, one / small * 1e9,
                    ten / small * 1e9, big / large * 1e9, big / one, big / ten);
    }
    return 0;
}
