/*
 * Builds one function out of memory, call and invoke nodes, compiles it and calls it on small
 * arrays whose results are known. Each node is appended to the function's root in a block of its
 * own, so the order of the add calls is the order of execution, and values pass from node to node
 * through the named containers. The caller's arrays start with values that differ from the
 * expected ones wherever a missing write could otherwise go unnoticed.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "builder/structured_velk_builder.h"
#include "codegen/generated_code.h"
#include "library_nodes/data_flow/call_node.h"
#include "library_nodes/data_flow/invoke_node.h"
#include "library_nodes/stdlib/alloca_node.h"
#include "library_nodes/stdlib/calloc_node.h"
#include "library_nodes/stdlib/free_node.h"
#include "library_nodes/stdlib/malloc_node.h"
#include "library_nodes/stdlib/memcpy_node.h"
#include "library_nodes/stdlib/memmove_node.h"
#include "library_nodes/stdlib/memset_node.h"
#include "types/function_type.h"
#include "types/pointer.h"
#include "types/scalar.h"

// The built-in library nodes generated, compiled, loaded and run. Every block is released
// and every copy stays within its buffer, so under the sanitizer build the run also shows
// that the emitted calls neither leak nor overflow.

namespace velk::test_support {
namespace {

namespace scf = structured_control_flow;
using Strings = std::vector<std::string>;
using types::PrimitiveType;
using types::Scalar;

extern "C" double add_one(double v) { return v + 1.0; }

// Serves both invokes: 1.5 returns 3.0, and -1.0 takes the throwing path.
extern "C" double double_or_throw(double v) {
    if (v < 0) throw std::runtime_error("negative");
    return 2.0 * v;
}

// One block per node; each connector joined to a container, a subset of one index when the
// container name is given as "name[i]".
struct Program {
    builder::StructuredVELKBuilder b{"library_nodes", FunctionType_CPU};

    // loads[i] is wired to the node's input i and stores[i] to its output i, so both lists must
    // follow the node's connector order. The remaining arguments go to the node's constructor
    // after the debug info.
    template <class Node, class... Args>
    void add(const Strings& loads, const Strings& stores, Args... args) {
        auto& block = b.add_block(b.subject().root());
        auto& node = b.add_library_node<Node>(block, DebugInfo(), std::move(args)...);
        auto access = [&](const std::string& text, symbolic::Subset& subset) -> auto& {
            // For "out[2]" the name is "out" and stoll reads "2]", stopping at the bracket, which
            // gives index 2. Without a bracket, substr takes the whole text and the subset stays
            // empty.
            const auto open = text.find('[');
            const std::string name = text.substr(0, open);
            if (open != std::string::npos) {
                subset.push_back(symbolic::integer(std::stoll(text.substr(open + 1))));
            }
            return b.add_access(block, name);
        };
        // Each entry gets a new access node, so a container both loaded and stored, as in the free
        // nodes, has one on either side.
        for (std::size_t i = 0; i < loads.size(); ++i) {
            symbolic::Subset subset;
            auto& source = access(loads[i], subset);
            b.add_computational_memlet(block, source, node, node.input(i), subset,
                                       b.subject().type(source.data()));
        }
        for (std::size_t i = 0; i < stores.size(); ++i) {
            symbolic::Subset subset;
            auto& target = access(stores[i], subset);
            b.add_computational_memlet(block, node, node.output(i), target, subset,
                                       b.subject().type(target.data()));
        }
    }
};

TEST(LibraryNodeRun, MemoryCallsAndInvokesComputeWhatTheyName) {
    using namespace stdlib;
    const Scalar f64(PrimitiveType::Double);
    const types::Pointer doubles(f64);
    Program p;
    auto& b = p.b;
    // The order in which the arguments are added here and below fixes the parameter order that
    // Signature must repeat.
    for (const char* name : {"x", "y", "w", "out"}) b.add_container(name, doubles, true);
    b.add_container("flags", types::Pointer(Scalar(PrimitiveType::Bool)), true);
    b.add_container("n", Scalar(PrimitiveType::Int64), true);
    for (const char* name : {"a1", "a2", "v1", "v2"}) b.add_container(name, f64, true);
    b.add_container("callback", types::Pointer(), true);
    b.add_container("thrower", types::Pointer(), true);
    for (const char* name : {"tmp", "zeros", "stack"}) b.add_container(name, doubles);
    // Declared as an external so that the call node can name it; callback and thrower are instead
    // pointer arguments, called through their containers.
    types::Function hypot(f64, false);
    hypot.add_param(f64);
    hypot.add_param(f64);
    b.add_external("hypot", hypot, LinkageType_External);

    const auto n = symbolic::symbol("n");
    // Eight bytes per double: 48 for n = 6.
    const auto bytes = symbolic::mul(symbolic::integer(8), n);
    // y = x for its first half, all-ones bytes for the second.
    p.add<MallocNode>({}, {"tmp"}, bytes);
    // Must precede the copy from x: it fills the whole block, and the copy then overwrites the
    // first 4 * n = 24 bytes, three doubles. The other way round, x would be lost.
    p.add<MemsetNode>({}, {"tmp"}, symbolic::integer(255), bytes);
    p.add<MemcpyNode>({"x"}, {"tmp"}, symbolic::mul(symbolic::integer(4), n));
    p.add<MemmoveNode>({"tmp"}, {"y"}, bytes);
    // w = zeros, through a zeroed heap block and a stack block.
    p.add<CallocNode>({}, {"zeros"}, n, symbolic::integer(8));
    // Has no matching free, since stack memory ends with the function that allocated it.
    p.add<AllocaNode>({}, {"stack"}, bytes);
    p.add<MemcpyNode>({"zeros"}, {"stack"}, bytes);
    p.add<MemcpyNode>({"stack"}, {"w"}, bytes);
    // The frees come after the last reads of both blocks, the move into y and the copy into the
    // stack block.
    p.add<FreeNode>({"tmp"}, {"tmp"});
    p.add<FreeNode>({"zeros"}, {"zeros"});
    // out[0] = hypot(a1, a2); out[1] = callback(out[0]); invokes of thrower on v1 and v2.
    p.add<data_flow::CallNode>({"a1", "a2"}, {"out[0]"}, std::string("hypot"), Strings{"_ret"},
                               Strings{"_in1", "_in2"});
    // Reads what the call before it stored, so these two must stay in order: 5.0 becomes 6.0.
    p.add<data_flow::CallNode>({"out[0]"}, {"out[1]"}, std::string("callback"), Strings{"_ret"},
                               Strings{"_arg"});
    // Only _ret is named, but an invoke has a second output, the flag that tells whether the
    // callee threw.
    p.add<data_flow::InvokeNode>({"v1"}, {"out[2]", "flags[0]"}, std::string("thrower"),
                                 Strings{"_ret"}, Strings{"_arg"});
    p.add<data_flow::InvokeNode>({"v2"}, {"out[3]", "flags[1]"}, std::string("thrower"),
                                 Strings{"_ret"}, Strings{"_arg"});
    b.subject().validate();

    CompiledFunction compiled(b.subject());
    using Signature = void(double*, double*, double*, double*, bool*, std::int64_t, double, double,
                           double, double, void*, void*);
    auto* run = compiled.get<Signature>();

    // Must be even: 4 * n bytes then end on a whole double. With 5, the copy would stop in the
    // middle of the third.
    const std::int64_t count = 6;
    std::vector<double> x = {1, 2, 3, 4, 5, 6}, y(count, 0.0), w(count, 7.0);
    // out[3] holds a mark that the throwing call must leave alone, and each flag starts as the
    // opposite of its expected value, so both have to be written.
    std::vector<double> out = {0, 0, 0, -5.0};
    bool flags[2] = {true, false};
    run(x.data(), y.data(), w.data(), out.data(), flags, count, 3.0, 4.0, 1.5, -1.0,
        reinterpret_cast<void*>(&add_one), reinterpret_cast<void*>(&double_or_throw));

    EXPECT_EQ(std::vector<double>(y.begin(), y.begin() + count / 2),
              std::vector<double>(x.begin(), x.begin() + count / 2));
    const std::vector<unsigned char> ones(count / 2 * sizeof(double), 0xFF);
    // Compared as bytes because a double of all ones is a NaN, which is unequal even to itself.
    EXPECT_EQ(std::memcmp(y.data() + count / 2, ones.data(), ones.size()), 0);
    EXPECT_EQ(w, std::vector<double>(count, 0.0));
    // Exact comparison works here, as 3, 4, 5 and the later results are all representable as
    // doubles.
    EXPECT_EQ(out[0], 5.0);
    EXPECT_EQ(out[1], 6.0);
    EXPECT_EQ(out[2], 3.0);
    EXPECT_FALSE(flags[0]);
    // The throwing call assigned nothing; the flag tells.
    EXPECT_EQ(out[3], -5.0);
    EXPECT_TRUE(flags[1]);
}

} // namespace
} // namespace velk::test_support
