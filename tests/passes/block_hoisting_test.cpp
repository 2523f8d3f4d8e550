/*
 * Builds small functions, runs block hoisting or block sorting on them, and compares the resulting
 * structure, the computed results, or both. Each test starts from a fresh fixture holding the same
 * arguments and locals, adds maps, branches and blocks under its root, and hands the function to a
 * pass. Structure is compared as text: B plus the container written stands for a block, with Map
 * and If around nested sequences, in program order. One table covers the single rules by shape.
 * The differential tests take the function out of the fixture and compare its results before and
 * after the pass, with array sizes chosen so that a wrong move shows.
 */
#include "passes/block_hoisting.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <memory>
#include <string>
#include <vector>

#include "library_nodes/stdlib/alloca_node.h"
#include "library_nodes/stdlib/calloc_node.h"
#include "library_nodes/stdlib/free_node.h"
#include "library_nodes/stdlib/malloc_node.h"
#include "library_nodes/stdlib/memcpy_node.h"
#include "library_nodes/stdlib/memset_node.h"
#include "pass_fixture.h"
#include "passes/block_sorting_pass.h"
#include "passes/pipeline.h"
#include "passes/visitor_pass.h"
#include "support/differential_test.h"
#include "targets/cuda/cuda_data_offloading_node.h"
#include "targets/offloading/data_offloading_node.h"

namespace velk::test_support {
namespace {

using Pass = passes::VisitorPass<passes::BlockHoisting>;
using offloading::BufferLifecycle;
using offloading::DataTransferDirection;

// void f(double* A, double* B, double* p, double* buf, int64* r, int64 n, int64 c) with
// locals x, y (double), q (double*), i, k (int64) and the device buffers d0, d1 (double*).
struct Fixture : PassFixture {
    // The helpers below look up types by container name through f.type, so a name has to be
    // declared here before a test can use it.
    Fixture() {
        for (const char* name : {"A", "B", "p", "buf"}) arg(name, ptr(f64()));
        arg("r", ptr(i64()));
        arg("n", i64());
        arg("c", i64());
        local("x", f64());
        local("y", f64());
        local("q", ptr(f64()));
        local("i", i64());
        local("k", i64());
        local("d0", ptr(f64()));
        local("d1", ptr(f64()));
    }

    // Counts i from 0 in steps of 1 while i < bound. The first test is therefore 0 < bound: with
    // the default bound it is the guard 0 < n seen in the expected shapes, and with bound 4 it is
    // 0 < 4, which holds at once and needs no guard.
    scf::Map& map(scf::Sequence& parent, const std::string& schedule = "SEQUENTIAL",
                  const std::string& bound = "n") {
        return b.add_map(parent, sym("i"), symbolic::Lt(sym("i"), ex(bound)), num(0),
                         ex("i + 1"), scf::ScheduleType(schedule));
    }
    // [x = *pointer], read as the pointer's own pointee unless read_as is given.
    scf::Block& load(scf::Sequence& parent, const std::string& x, const std::string& pointer,
                     const types::IType* read_as = nullptr) {
        scf::Block& block = b.add_block(parent);
        // Overriding read_as changes the type of the access but not the containers, so two loads
        // can name the same x and p and still differ.
        b.add_dereference_memlet(block, b.add_access(block, pointer), b.add_access(block, x), true,
                                 read_as != nullptr ? *read_as : f.type(pointer));
        return block;
    }
    // [pointer = &source[index]]
    scf::Block& address(scf::Sequence& parent, const std::string& pointer,
                        const std::string& source, const std::string& index) {
        // The index is parsed as an expression, so it may be a constant, a symbol such as k that
        // is fixed during the map, or the induction variable i. Which of these it is decides
        // whether the address can leave.
        scf::Block& block = b.add_block(parent);
        b.add_reference_memlet(block, b.add_access(block, source), b.add_access(block, pointer),
                               {ex(index)}, f.type(source));
        return block;
    }
    // One block with the node; inputs read from, the output stored into the named pointers.
    template <class Kind, class... Args>
    scf::Block& library(scf::Sequence& parent, const std::vector<std::string>& loads,
                        const std::string& store, Args... args) {
        // Inputs are wired by position: loads[k] feeds node.input(k), so loads must follow the
        // node's own input order. One output, the first, is connected. A free names the same
        // pointer as its input and as its store.
        scf::Block& block = b.add_block(parent);
        auto& node = b.add_library_node<Kind>(block, DebugInfo(), args...);
        for (std::size_t k = 0; k < loads.size(); ++k) {
            b.add_computational_memlet(block, b.add_access(block, loads[k]), node, node.input(k),
                                       {}, f.type(loads[k]));
        }
        b.add_computational_memlet(block, node, node.output(0), b.add_access(block, store), {},
                                   f.type(store));
        return block;
    }
    scf::Block& clear(scf::Sequence& parent, const std::string& pointer = "buf") {
        // Writes 8 bytes, one double, so this touches pointer[0] and no other element.
        return library<stdlib::MemsetNode>(parent, {}, pointer, num(0), num(8));
    }
    // Also 8 bytes: the effect is to[0] = from[0].
    scf::Block& copy(scf::Sequence& parent, const std::string& from, const std::string& to) {
        return library<stdlib::MemcpyNode>(parent, {from}, to, num(8));
    }
};

// An offloading kind of the tests, for the questions the passes ask: connectors "_src" and
// "_dst" with a transfer, "_ret" for an allocation, "_ptr" for a free.
class TestOffloadingNode : public offloading::DataOffloadingNode {
public:
    // The connector lists are computed from direction and lifecycle before the base is built,
    // outputs ahead of inputs. The size is fixed at 8, so these two values are all that tells one
    // node's configuration from another's.
    TestOffloadingNode(std::uint64_t element_id, const DebugInfo& debug_info,
                       graph::Vertex vertex, df::DataFlowGraph& parent,
                       DataTransferDirection direction, BufferLifecycle lifecycle)
        : DataOffloadingNode(element_id, debug_info, vertex, parent,
                             df::LibraryNodeCode("TestOffloading"), outputs_for(direction, lifecycle),
                             inputs_for(direction, lifecycle), direction, lifecycle, num(8)) {}

    std::unique_ptr<df::DataFlowNode> clone(std::uint64_t element_id, graph::Vertex vertex,
                                            df::DataFlowGraph& parent) const override {
        // Passing the same direction and lifecycle rebuilds the same connectors, so edges attached
        // by connector name also fit the clone.
        return std::make_unique<TestOffloadingNode>(element_id, debug_info(), vertex, parent,
                                                    transfer_direction(), buffer_lifecycle());
    }
    bool blocking() const override { return true; }

private:
    // A transfer takes precedence over the lifecycle: a copy to the device that also allocates,
    // H2D with ALLOC, gets "_dst" here and "_src" below, not "_ret".
    static std::vector<std::string> outputs_for(DataTransferDirection d, BufferLifecycle l) {
        if (d != DataTransferDirection::NONE) return {"_dst"};
        return {l == BufferLifecycle::ALLOC ? "_ret" : "_ptr"};
    }
    static std::vector<std::string> inputs_for(DataTransferDirection d, BufferLifecycle l) {
        if (d != DataTransferDirection::NONE) return {"_src"};
        // An allocation without a transfer has no input at all, while a free has "_ptr" on both
        // sides.
        return l == BufferLifecycle::FREE ? std::vector<std::string>{"_ptr"}
                                          : std::vector<std::string>{};
    }
};

// The name serves both as the trace label on failure and as the key for named(), so it should be
// unique. The build function adds to the root of the fixture it is given and may follow blocks
// already there.
struct Case {
    const char* name;
    std::function<void(Fixture&)> build;
    std::string after;  // "" when nothing moves
};

// The table is a function-local static, built on first use and alive until the program ends, so
// references to its entries stay valid.
const std::vector<Case>& cases() {
    static const std::vector<Case> table = {
        {"an empty body", [](Fixture& t) { t.map(t.root); }, ""},
        {"a body that starts with a branch or an assigning block",
         [](Fixture& t) {
             // Neither map begins with a plain block. The first starts with an if-else, the second
             // with a block that assigns k = 1 on its way out.
             auto& map = t.map(t.root);
             t.b.add_if_else(map.root());
             auto& other = t.map(t.root);
             t.b.add_block(other.root(), {{sym("k"), num(1)}});
             t.assign(other.root(), "A[i]", "x");
         },
         ""},
        {"a load leaves any map, under its first test",
         [](Fixture& t) {
             // The parallel schedule is deliberate: unlike an alloca, a load may leave such a map.
             // The body writes A and not p, so each iteration would load the same value.
             auto& map = t.map(t.root, "CPU_PARALLEL");
             t.load(map.root(), "x", "p");
             t.assign(map.root(), "A[i]", "x");
         },
         "[If(0 < n: [Bx]), Map i[BA]]"},
        {"a map that surely runs needs no guard",
         [](Fixture& t) {
             auto& map = t.map(t.root, "SEQUENTIAL", "4");
             t.load(map.root(), "x", "p");
             t.assign(map.root(), "A[i]", "x");
         },
         "[Bx, Map i[BA]]"},
        {"an address leaves unless it indexes with the induction variable",
         [](Fixture& t) {
             // q is used again by the second map, so it is visible outside the first. Setting it
             // without a guard would change q even when n is 0, hence the If. In the second map
             // &A[i] differs per iteration and stays.
             auto& map = t.map(t.root);
             t.address(map.root(), "q", "A", "k");
             t.assign(map.root(), "B[i]", "q[0]");
             auto& other = t.map(t.root);
             t.address(other.root(), "q", "A", "i");
             t.assign(other.root(), "B[i]", "q[0]");
         },
         "[If(0 < n: [Bq]), Map i[BB], Map i[Bq, BB]]"},
        {"an address seen only in the map needs no guard",
         [](Fixture& t) {
             // Same first map as the previous case, without the second one. Taking an address
             // reads no memory and nothing outside the map sees q, so setting it for an empty map
             // does no harm.
             auto& map = t.map(t.root);
             t.address(map.root(), "q", "A", "k");
             t.assign(map.root(), "B[i]", "q[0]");
         },
         "[Bq, Map i[BB]]"},
        {"an alloca leaves a sequential map only",
         [](Fixture& t) {
             // Hoisted out of a parallel map, one allocation would be shared by iterations that
             // may run at the same time. The expected shape keeps Bq in the first map and moves it
             // out of the second.
             for (const char* schedule : {"CPU_PARALLEL", "SEQUENTIAL"}) {
                 auto& map = t.map(t.root, schedule);
                 t.library<stdlib::AllocaNode>(map.root(), {}, "q", num(64));
                 t.assign(map.root(), "B[i]", "q[0]");
             }
         },
         "[Map i[Bq, BB], If(0 < n: [Bq]), Map i[BB]]"},
        {"an alloca is guarded even when its pointer stays in the map",
         [](Fixture& t) {
             auto& map = t.map(t.root);
             // The size shows why the guard matters: with n = 0 it would be 8 * (0 - 1) = -8,
             // while under 0 < n the smallest size is 0.
             t.library<stdlib::AllocaNode>(map.root(), {}, "q", ex("8 * (n - 1)"));
             t.assign(map.root(), "B[i]", "q[0]");
         },
         "[If(0 < n: [Bq]), Map i[BB]]"},
        {"two leading blocks leave in one run, a lone block leaves an empty body",
         [](Fixture& t) {
             // Hoisting stops at the first block that has to stay: the load and the memset leave
             // in their original order, and A[i] = x remains because it uses i. The second map
             // loses its one block and is kept with an empty body.
             auto& map = t.map(t.root, "SEQUENTIAL", "4");
             t.load(map.root(), "x", "p");
             t.clear(map.root());
             t.assign(map.root(), "A[i]", "x");
             auto& other = t.map(t.root, "SEQUENTIAL", "4");
             t.load(other.root(), "y", "p");
         },
         "[Bx, Bbuf, Map i[BA], By, Map i[]]"},
        {"mallocs, callocs, frees and a memset with a tasklet stay",
         [](Fixture& t) {
             auto& map = t.map(t.root, "SEQUENTIAL", "4");
             t.library<stdlib::MallocNode>(map.root(), {}, "q", num(8));
             auto& second = t.map(t.root, "SEQUENTIAL", "4");
             t.library<stdlib::CallocNode>(second.root(), {}, "q", num(1), num(8));
             auto& third = t.map(t.root, "SEQUENTIAL", "4");
             t.library<stdlib::FreeNode>(third.root(), {"q"}, "q");
             auto& fourth = t.map(t.root, "SEQUENTIAL", "4");
             // The tasklet x = A[0] shares the memset's block. Blocks move whole, so the extra
             // computation keeps the memset in the map as well.
             scf::Block& block = t.clear(fourth.root());
             t.compute_in(block, "x", df::assign, {"A[0]"});
         },
         ""},
        {"a trailing memset leaves a sequential map after it",
         [](Fixture& t) {
             // Every iteration clears the same element and the body never touches buf, so one
             // clear after the last iteration leaves the same memory. It needs the guard just as a
             // leading block does.
             auto& map = t.map(t.root);
             t.assign(map.root(), "A[i]", "B[i]");
             t.clear(map.root());
         },
         "[Map i[BA], If(0 < n: [Bbuf])]"},
        // What the rest of the body does to what the block touches.
        {"a load through a pointer the body writes stays",
         [](Fixture& t) {
             auto& map = t.map(t.root, "SEQUENTIAL", "4");
             t.load(map.root(), "x", "p");
             // At i = 0 this store hits p[0], the element that is loaded. The write alone keeps
             // the load in place, although here it puts back the value just read.
             t.assign(map.root(), "p[i]", "x");
         },
         ""},
        {"a load into a scalar the body sets again stays",
         [](Fixture& t) {
             auto& map = t.map(t.root, "SEQUENTIAL", "4");
             t.load(map.root(), "x", "p");
             t.assign(map.root(), "A[i]", "x");
             // With the load hoisted, the second iteration would store B[0] into A[1], where the
             // original stores p[0].
             t.assign(map.root(), "x", "B[i]");
         },
         ""},
        {"an address whose index the body changes, or that the body sets again, stays",
         [](Fixture& t) {
             auto& map = t.map(t.root, "SEQUENTIAL", "4");
             t.address(map.root(), "q", "A", "k");
             // The assignment k = k + 1 sits on the transition after the block, not in a tasklet,
             // and it still counts as a change of the index: the second iteration needs &A[k + 1].
             t.assign(map.root(), "B[i]", "q[0]", {{sym("k"), ex("k + 1")}});
             auto& other = t.map(t.root, "SEQUENTIAL", "4");
             t.address(other.root(), "q", "A", "0");
             t.assign(other.root(), "B[i]", "q[0]");
             // With the first address hoisted, q would still be &A[1] from the second iteration
             // on, and B[1] would receive A[1] instead of A[0].
             t.address(other.root(), "q", "A", "1");
         },
         ""},
        {"a memset that resets an accumulator stays",
         [](Fixture& t) {
             auto& map = t.map(t.root, "SEQUENTIAL", "4");
             t.clear(map.root());
             // The clear restarts the sum in each iteration. Done once in front, it would make
             // B[1] equal to A[0] + A[1] instead of A[1].
             t.compute(map.root(), "buf[0]", df::fp_add, {"buf[0]", "A[i]"});
             t.assign(map.root(), "B[i]", "buf[0]");
         },
         ""},
        {"a trailing memset of what the body reads stays",
         [](Fixture& t) {
             auto& map = t.map(t.root, "SEQUENTIAL", "4");
             // The first iteration reads the old buf[0] and the next three read 0. With the clear
             // moved behind the map, all four would read the old value.
             t.assign(map.root(), "A[i]", "buf[0]");
             t.clear(map.root());
         },
         ""},
        {"a load of what the map's header reads stays",
         [](Fixture& t) {
             // The bound is k, which the body loads. In front of the map, the load would replace
             // the k that the first test i < k has to see.
             auto& map = t.map(t.root, "SEQUENTIAL", "k");
             t.load(map.root(), "k", "r");
             t.assign(map.root(), "A[i]", "x");
         },
         ""},
        // Common blocks of the cases of an if-else.
        {"an if-else that may run no case is left alone",
         [](Fixture& t) {
             auto& branch = t.b.add_if_else(t.root);
             // There is no case for c >= 3: with c = 5 nothing runs, and a hoisted memset would
             // clear buf all the same.
             t.clear(t.b.add_case(branch, cond("c < 3")));
         },
         ""},
        {"a complete if-else of one case loses its leading block",
         [](Fixture& t) {
             auto& branch = t.b.add_if_else(t.root);
             // The condition is the constant true, so this case runs whenever the if-else is
             // reached, and its leading block can leave without a guard.
             auto& only = t.b.add_case(branch, symbolic::__true__());
             t.clear(only);
             t.assign(only, "A[0]", "x");
         },
         "[Bbuf, If(True: [BA])]"},
        {"equal memsets lead and end every case",
         [](Fixture& t) {
             auto& branch = t.b.add_if_else(t.root);
             for (const char* condition : {"c < 3", "c >= 3"}) {
                 auto& taken = t.b.add_case(branch, cond(condition));
                 t.clear(taken);
                 // The third character is the comparison's first one, '<' or '>', and picks a
                 // different source for each case. The middle blocks are therefore unequal
                 // although both print as BA, and only the ends can be merged.
                 t.assign(taken, "A[0]", condition[2] == '<' ? "B[0]" : "B[1]");
                 t.clear(taken, "p");
             }
         },
         "[Bbuf, If(c < 3: [BA], 3 <= c: [BA]), Bp]"},
        {"loads into different scalars, or through different types, stay",
         [](Fixture& t) {
             auto& branch = t.b.add_if_else(t.root);
             t.load(t.b.add_case(branch, cond("c < 3")), "x", "p");
             t.load(t.b.add_case(branch, cond("c >= 3")), "y", "p");
             auto& other = t.b.add_if_else(t.root);
             const types::Pointer floats(scalar(types::PrimitiveType::Float));
             // These two agree on x and p and differ only in the type read through p: a double in
             // one case, a float in the other. Comparing container names alone would merge them.
             t.load(t.b.add_case(other, cond("c < 3")), "x", "p");
             t.load(t.b.add_case(other, cond("c >= 3")), "x", "p", &floats);
         },
         ""},
        {"common trailing loads stay",
         [](Fixture& t) {
             auto& branch = t.b.add_if_else(t.root);
             for (const char* condition : {"c < 3", "c >= 3"}) {
                 auto& taken = t.b.add_case(branch, cond(condition));
                 // This assignment is equal in both cases too, and leads them, yet the expected
                 // shape keeps it: being equal is not enough for an ordinary tasklet block to be
                 // moved.
                 t.assign(taken, "A[0]", "B[0]");
                 t.load(taken, "x", "p");
             }
         },
         ""},
        {"a common load of what a condition reads stays",
         [](Fixture& t) {
             auto& branch = t.b.add_if_else(t.root);
             for (const char* condition : {"k < 3", "k >= 3"}) {
                 auto& taken = t.b.add_case(branch, cond(condition));
                 // In front of the if-else, this load would change k before the conditions k < 3
                 // and k >= 3 are evaluated.
                 t.load(taken, "k", "r");
                 t.assign(taken, "A[0]", "k");
             }
         },
         ""},
        {"a common trailing memset sized by what the transition after assigns stays",
         [](Fixture& t) {
             // The transition sets k = 2 once a case has finished, and a block moved behind the
             // if-else would run after that. With k = 5 the memset covers 40 bytes inside the
             // case, but would cover 16 behind it.
             auto& branch = t.b.add_if_else(t.root, {{sym("k"), num(2)}});
             for (const char* condition : {"c < 3", "c >= 3"}) {
                 auto& taken = t.b.add_case(branch, cond(condition));
                 t.assign(taken, "A[0]", "B[0]");
                 t.library<stdlib::MemsetNode>(taken, {}, "buf", num(0), ex("8 * k"));
             }
         },
         ""},
    };
    return table;
}

// Lets a differential test reuse a table entry. Throwing on an unknown name makes a renamed case
// fail loudly instead of testing nothing.
const Case& named(const std::string& name) {
    for (const Case& c : cases()) {
        if (name == c.name) return c;
    }
    throw std::invalid_argument("no case " + name);
}

TEST(BlockHoistingTest, MovesInvariantBlocksOut) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        Fixture t;
        c.build(t);
        // The pass rewrites the function in place, so the original shape has to be recorded before
        // it runs.
        const std::string before = shape(t.root);
        analysis::AnalysisManager am(t.f);
        Pass pass;
        // Both the reported change and the shape are checked: a pass that moves a block but
        // reports false would fail here, as would one that reports true and leaves the structure
        // alone.
        EXPECT_EQ(pass.run(t.b, am, false), !c.after.empty());
        EXPECT_EQ(shape(t.root), c.after.empty() ? before : c.after);
        t.f.validate();
    }
}

// Loads, addresses, memsets and copies out of maps and branches, to a fixed point with the
// sorting that follows them.
TEST(BlockHoistingTest, KeepsWhatTheFunctionComputes) {
    Fixture t;
    auto& map = t.map(t.root);
    t.load(map.root(), "x", "p");
    // q appears only inside this map, so its address comes out unguarded in the expected shape,
    // between the guarded load and the guarded memset. The three keep their order.
    t.address(map.root(), "q", "B", "1");
    t.clear(map.root());
    t.compute(map.root(), "A[i]", df::fp_add, {"x", "q[0]"});
    t.compute(map.root(), "A[i]", df::fp_add, {"A[i]", "buf[0]"});
    auto& branch = t.b.add_if_else(t.root);
    for (const char* condition : {"c < 3", "c >= 3"}) {
        auto& taken = t.b.add_case(branch, cond(condition));
        // B[0] is written here and read by the next block of the first case, so the copy has to
        // leave towards the front. The memset at the end leaves towards the back.
        t.copy(taken, "p", "B");
        t.assign(taken, "A[0]", condition[2] == '<' ? "B[0]" : "B[1]");
        t.clear(taken);
    }
    const auto f = t.take();
    auto result = expect_same_results(
        *f, passes::code_motion(),
        {Argument::array("A", "size + 1"), Argument::array("B", "size + 2"),
         Argument::array("p", "size + 1"), Argument::array("buf", "size + 1"),
         Argument::value("c", "size")});
    EXPECT_TRUE(result.applied);
    EXPECT_EQ(shape(result.rewritten->root()),
              "[If(0 < n: [Bx]), Bq, If(0 < n: [Bbuf]), Map i[BA, BA], BB, "
              "If(c < 3: [BA], 3 <= c: [BA]), Bbuf]");
}

// Each block stays in its map: the body writes through the loaded pointer, re-points the
// address, or accumulates into what the memset clears.
TEST(BlockHoistingTest, BodyThatChangesWhatTheBlockTouchesKeepsIt) {
    // Each body gives different numbers if its first block runs once. In the first, p[0] is a
    // running sum: B[1] must be the old p[0] plus A[0], while a hoisted load would give the old
    // p[0]. In the second, B[1] must be A[0] + A[1], while a hoisted address would give A[1]
    // twice.
    std::vector<std::function<void(Fixture&, scf::Sequence&)>> bodies = {
        [](Fixture& t, scf::Sequence& body) {
            t.load(body, "x", "p");
            t.compute(body, "p[0]", df::fp_add, {"x", "A[i]"});
            t.assign(body, "B[i]", "x");
        },
        [](Fixture& t, scf::Sequence& body) {
            t.address(body, "q", "A", "0");
            t.assign(body, "B[i]", "q[0]");
            t.address(body, "q", "A", "1");
            t.compute(body, "B[i]", df::fp_add, {"B[i]", "q[0]"});
        },
        [](Fixture& t, scf::Sequence& body) {
            t.clear(body);
            t.compute(body, "buf[0]", df::fp_add, {"buf[0]", "A[i]"});
            t.assign(body, "B[i]", "buf[0]");
        },
    };
    for (const auto& body : bodies) {
        Fixture t;
        // The constant bound 4 matches the lengths of A and B below and removes the question of a
        // guard, so only the conflict in the body can hold the block back.
        body(t, t.map(t.root, "SEQUENTIAL", "4").root());
        const auto f = t.take();
        expect_same_results(*f, Pass(),
                            {Argument::array("A", "4"), Argument::array("B", "4"),
                             Argument::array("p", "1"), Argument::array("buf", "1")});
    }
}

// With n = 0 the map touches no memory: a memset that leaves it must not clear buf then, at
// the front or at the back, nor may a load read p.
TEST(BlockHoistingTest, EmptyMapTouchesNoMemory) {
    for (bool front : {true, false}) {
        Fixture t;
        auto& map = t.map(t.root);
        if (front) t.clear(map.root());
        t.assign(map.root(), "A[i]", "B[i]");
        if (!front) t.clear(map.root());
        const auto f = t.take();
        // With size + 1 elements, buf[0] exists at size 0, so an unguarded clear shows up as a
        // changed value. Checking applied as well keeps the test from passing just because nothing
        // moved.
        EXPECT_TRUE(expect_same_results(*f, Pass(), {Argument::array("buf", "size + 1")}).applied);
    }
    // x = *p with p as long as the map: with n = 0 there is nothing to load (the sanitized
    // build sees an unguarded load).
    Fixture t;
    auto& map = t.map(t.root);
    t.load(map.root(), "x", "p");
    t.assign(map.root(), "A[i]", "x");
    const auto f = t.take();
    const auto result = expect_same_results(*f, Pass(), {Argument::array("p", "size")});
    EXPECT_TRUE(result.applied);
    EXPECT_EQ(shape(result.rewritten->root()), "[If(0 < n: [Bx]), Map i[BA]]");
}

// if (k < 3) { k = *r; ... } else { k = *r; ... }: hoisted, the load would decide the case.
TEST(BlockHoistingTest, ConditionReadingTheBlockKeepsIt) {
    Fixture t;
    // k is a local, so it needs a value before the conditions read it; 0 selects the first case.
    // The table entry then adds its if-else behind this block.
    t.b.add_block(t.root, {{sym("k"), num(0)}});
    named("a common load of what a condition reads stays").build(t);
    const auto f = t.take();
    EXPECT_FALSE(expect_same_results(*f, Pass(),
                                     {Argument::array("A", "1"),
                                      Argument::array("r", "1", 3, 10, true)})
                     .applied);
}

// Offloading blocks, with a kind of the tests: copies back from different device buffers end
// both cases and leave as one, the second case taking the first case's buffer; a copy to the
// device climbs above a malloc when sorting.
TEST(BlockHoistingTest, OffloadingBlocks) {
    Fixture t;
    auto copy_back = [&](scf::Sequence& parent, const std::string& device) {
        scf::Block& block = t.b.add_block(parent);
        auto& node = t.b.add_library_node<TestOffloadingNode>(
            block, DebugInfo(), DataTransferDirection::D2H, BufferLifecycle::NO_CHANGE);
        t.b.add_computational_memlet(block, t.b.add_access(block, device), node, "_src", {},
                                     t.f.type(device));
        t.b.add_computational_memlet(block, node, "_dst", t.b.add_access(block, "A"), {},
                                     t.f.type("A"));
    };
    auto& branch = t.b.add_if_else(t.root);
    for (const char* device : {"d0", "d1"}) {
        // The digit in the buffer's name selects the condition, so d0 belongs to c < 3 and d1 to c
        // >= 3.
        auto& taken = t.b.add_case(branch, cond(device[1] == '0' ? "c < 3" : "c >= 3"));
        t.assign(taken, std::string(device) + "[0]", "B[0]");
        copy_back(taken, device);
    }
    analysis::AnalysisManager am(t.f);
    EXPECT_TRUE(Pass().run(t.b, am, false));
    // The second case originally writes d1 and is expected to write d0, so that the single copy
    // behind the if-else reads the right buffer whichever case ran.
    EXPECT_EQ(shape(t.root), "[If(c < 3: [Bd0], 3 <= c: [Bd0]), BA]");

    Fixture s;
    // The malloc writes q, while the copy below reads A and writes d0. They share no container, so
    // exchanging them changes no value.
    s.library<stdlib::MallocNode>(s.root, {}, "q", num(8));
    scf::Block& block = s.b.add_block(s.root);
    auto& node = s.b.add_library_node<TestOffloadingNode>(
        block, DebugInfo(), DataTransferDirection::H2D, BufferLifecycle::ALLOC);
    s.b.add_computational_memlet(block, s.b.add_access(block, "A"), node, "_src", {},
                                 s.f.type("A"));
    s.b.add_computational_memlet(block, node, "_dst", s.b.add_access(block, "d0"), {},
                                 s.f.type("d0"));
    analysis::AnalysisManager sorting(s.f);
    EXPECT_TRUE(passes::BlockSortingPass().run(s.b, sorting, false));
    EXPECT_EQ(shape(s.root), "[Bd0, Bq]");
}

// The same rules with the CUDA node: a copy to the device leaves a map only when the map
// surely runs (with no iteration it would copy from memory that need not exist), and sorting
// never moves the copy past a block reading its buffer through a pointer taken from it.
TEST(BlockHoistingTest, CUDAOffloadingBlocks) {
    auto copy_in = [](Fixture& t, scf::Sequence& parent) {
        scf::Block& block = t.b.add_block(parent);
        auto& node = t.b.add_library_node<cuda::CUDADataOffloadingNode>(
            block, DebugInfo(), num(8), num(0), DataTransferDirection::H2D, BufferLifecycle::ALLOC);
        t.b.add_computational_memlet(block, t.b.add_access(block, "A"), node, "_src", {},
                                     t.f.type("A"));
        t.b.add_computational_memlet(block, node, "_dst", t.b.add_access(block, "d0"), {},
                                     t.f.type("d0"));
    };
    std::vector<std::string> shapes;
    for (const char* bound : {"n", "8"}) {
        Fixture t;
        auto& map = t.map(t.root, "SEQUENTIAL", bound);
        copy_in(t, map.root());
        t.assign(map.root(), "B[i]", "d0[i]");
        analysis::AnalysisManager am(t.f);
        Pass().run(t.b, am, false);
        // The return value of the pass is not checked here; the two shapes are collected and
        // compared together, in the order of the bounds.
        shapes.push_back(shape(t.root));
    }
    // With bound n the expected copy stands under 0 < n. With bound 8 the first test is 0 < 8,
    // which holds, and the copy stands alone.
    EXPECT_EQ(shapes, (std::vector<std::string>{"[If(0 < n: [Bd0]), Map i[BB]]",
                                                "[Bd0, Map i[BB]]"}));

    Fixture s;
    s.address(s.root, "q", "d0", "0");
    // This block names only q and B, so its dependence on d0 is visible only through the address
    // taken just before. Above it, the copy would overwrite d0[0] before B[0] receives the old
    // value.
    s.assign(s.root, "B[0]", "q[0]");
    copy_in(s, s.root);
    const std::string before = shape(s.root);
    analysis::AnalysisManager sorting(s.f);
    EXPECT_FALSE(passes::BlockSortingPass().run(s.b, sorting, false));
    EXPECT_EQ(shape(s.root), before);
}

}  // namespace
}  // namespace velk::test_support
