/*
 * Checks a pass that moves a pointer's allocation and free out of library nodes and into the
 * storage type of the pointer. The fixture builds small functions around one local pointer p, and
 * a table pairs each build with the storage expected afterwards. One test runs the pass over the
 * whole table and compares types without executing anything. The others pick table entries by
 * position, add to them where needed, and compare what the function computes before and after a
 * rewrite.
 */
#include "passes/allocation_management.h"

#include <gtest/gtest.h>

#include <functional>
#include <tuple>
#include <string>
#include <vector>

#include "library_nodes/stdlib/alloca_node.h"
#include "library_nodes/stdlib/calloc_node.h"
#include "library_nodes/stdlib/free_node.h"
#include "library_nodes/stdlib/malloc_node.h"
#include "library_nodes/stdlib/memset_node.h"
#include "pass_fixture.h"
#include "passes/pipeline.h"
#include "passes/visitor_pass.h"
#include "support/differential_test.h"

namespace velk::test_support {
namespace {

using Pass = passes::VisitorPass<passes::AllocationManagement>;

// void f(double* A, int64 n, int64 c) with locals p (double*), i and m (int64).
struct Fixture : PassFixture {
    Fixture() {
        arg("A", ptr(f64()));
        arg("n", i64());
        arg("c", i64());
        local("p", ptr(f64()));
        local("i", i64());
        // m has two roles in the cases: a loop counter, and a size computed inside the function
        // that has no value at entry.
        local("m", i64());
    }

    // [p = Kind(size)]
    template <class Kind, class... Sizes>
    scf::Block& allocate(scf::Sequence& parent, Sizes... sizes) {
        scf::Block& block = b.add_block(parent);
        // The sizes go straight to the node's constructor, so their number depends on Kind: one
        // for malloc and alloca, two for calloc.
        auto& node = b.add_library_node<Kind>(block, DebugInfo(), sizes...);
        b.add_computational_memlet(block, node, "_ret", b.add_access(block, "p"), {},
                                   f.type("p"));
        return block;
    }
    // The free is wired to p on both sides, so its block counts as a read of p and also as a write
    // of p.
    scf::Block& release(scf::Sequence& parent) {
        scf::Block& block = b.add_block(parent);
        auto& node = b.add_library_node<stdlib::FreeNode>(block, DebugInfo());
        b.add_computational_memlet(block, b.add_access(block, "p"), node, "_ptr", {}, f.type("p"));
        b.add_computational_memlet(block, node, "_ptr", b.add_access(block, "p"), {}, f.type("p"));
        return block;
    }
    // for i < n: p[i] = A[i] * 2; for i < n: A[i] = p[i] + 1
    void use(scf::Sequence& parent) {
        // The literal follows the operation: 2 for the multiplication, 1 for the addition. Each
        // A[i] makes a round trip through p, so 3 becomes 6 in p[i] and 7 back in A[i], and a
        // wrong buffer can show up in A.
        for (const auto& [out, in, code] : {std::tuple{"p[i]", "A[i]", df::fp_mul},
                                            std::tuple{"A[i]", "p[i]", df::fp_add}}) {
            auto& loop = b.add_for(parent, sym("i"), symbolic::Lt(sym("i"), sym("n")), num(0),
                                   ex("i + 1"));
            compute(loop.root(), out, code, {in, code == df::fp_mul ? "2" : "1"});
        }
    }
};

symbolic::Expression bytes() { return ex("8 * n"); }

struct Case {
    const char* name;
    std::function<void(Fixture&)> build;
    // The storage of p afterwards: "" when the type is unchanged, else
    // "<name> <size> <allocation> <deallocation>".
    std::string storage;
};

// Returns the empty string only if both sides are unmanaged; a type with just one side managed is
// still printed. A missing size prints as "-". The two trailing numbers are the enum values of the
// allocation and deallocation, so "1 0" is a folded malloc without a folded free.
std::string storage_of(const StructuredVELK& f) {
    const types::StorageType& storage = f.type("p").storage_type();
    if (storage.allocation() == types::AllocationType_Unmanaged &&
        storage.deallocation() == types::AllocationType_Unmanaged) {
        return "";
    }
    return storage.value() + " " +
           (storage.allocation_size().is_null() ? "-" : storage.allocation_size()->__str__()) +
           " " + std::to_string(storage.allocation()) + " " +
           std::to_string(storage.deallocation());
}

// Later tests index this table by position (1, 2, 6 and 10), so append new cases at the end or
// adjust those indices.
const std::vector<Case>& cases() {
    static const std::vector<Case> table = {
        {"a malloc of 8 n bytes",
         [](Fixture& t) {
             t.allocate<stdlib::MallocNode>(t.root, bytes());
             t.use(t.root);
         },
         "CPU_Heap 8*n 1 0"},
        {"an alloca",
         [](Fixture& t) {
             t.allocate<stdlib::AllocaNode>(t.root, bytes());
             t.use(t.root);
         },
         "CPU_Stack 8*n 1 0"},
        {"a malloc and its free",
         [](Fixture& t) {
             t.allocate<stdlib::MallocNode>(t.root, bytes());
             t.use(t.root);
             t.release(t.root);
         },
         "CPU_Heap 8*n 1 1"},
        {"a free of an alloca: the storage becomes the heap",
         [](Fixture& t) {
             t.allocate<stdlib::AllocaNode>(t.root, bytes());
             t.use(t.root);
             t.release(t.root);
         },
         "CPU_Heap 8*n 1 1"},
        {"a malloc in a loop body",
         [](Fixture& t) {
             // The body runs twice, for m = 0 and m = 1, so this malloc is not a single top-level
             // allocation that the type of p could stand for.
             auto& loop = t.b.add_for(t.root, sym("m"), symbolic::Lt(sym("m"), num(2)), num(0),
                                      ex("m + 1"));
             t.allocate<stdlib::MallocNode>(loop.root(), bytes());
             t.use(loop.root());
         },
         ""},
        {"a size of a transient",
         [](Fixture& t) {
             // The size depends on m, which is set only here, so it cannot be evaluated at
             // function entry.
             t.b.add_block(t.root, {{sym("m"), ex("n + 1")}});
             t.allocate<stdlib::MallocNode>(t.root, ex("8 * m"));
             t.use(t.root);
         },
         ""},
        {"a size of an argument that changes first",
         [](Fixture& t) {
             t.b.add_block(t.root, {{sym("n"), ex("2 * n")}});
             t.allocate<stdlib::MallocNode>(t.root, bytes());
             t.use(t.root);
         },
         ""},
        {"a size of an argument that changes afterwards",
         [](Fixture& t) {
             t.allocate<stdlib::MallocNode>(t.root, bytes());
             t.use(t.root);
             // The malloc itself sees the n of entry, yet the expected result is still no change:
             // 8 * n names a different value once n drops, for example 32 bytes and then 24 for n
             // = 4.
             t.b.add_block(t.root, {{sym("n"), ex("n - 1")}});
         },
         ""},
        {"a pointer read before its malloc",
         [](Fixture& t) {
             // p is read here before anything sets it; the case is used only for its structure and
             // is not executed.
             t.assign(t.root, "A[0]", "p[0]");
             t.allocate<stdlib::MallocNode>(t.root, bytes());
             t.use(t.root);
         },
         ""},
        {"a use after the free",
         [](Fixture& t) {
             // There is no allocation in this case, so the free is the only thing that could fold,
             // and the read of p[0] after it must prevent that.
             t.use(t.root);
             t.release(t.root);
             t.assign(t.root, "A[0]", "p[0]");
         },
         ""},
        {"a free that an earlier return would run before the pointer is set",
         [](Fixture& t) {
             // Sizing by m keeps the malloc from folding, which leaves the free as the only
             // candidate.
             t.b.add_block(t.root, {{sym("m"), ex("n + 1")}});
             auto& branch = t.b.add_if_else(t.root);
             t.b.add_return(t.b.add_case(branch, cond("c < 0")), "");
             t.allocate<stdlib::MallocNode>(t.root, ex("8 * m"));
             t.use(t.root);
             t.release(t.root);
         },
         ""},
        {"a calloc and a memset stay",
         [](Fixture& t) {
             // Calloc takes a count and an element size, n times 8, which covers the same 8 * n
             // bytes as the memset below.
             t.allocate<stdlib::CallocNode>(t.root, ex("n"), num(8));
             scf::Block& block = t.b.add_block(t.root);
             auto& node = t.b.add_library_node<stdlib::MemsetNode>(block, DebugInfo(), num(0),
                                                                   bytes());
             t.b.add_computational_memlet(block, node, "_ptr", t.b.add_access(block, "p"), {},
                                          t.f.type("p"));
             t.use(t.root);
         },
         ""},
    };
    return table;
}

TEST(AllocationManagementTest, FoldsTopLevelAllocationsAndFrees) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        Fixture t;
        c.build(t);
        analysis::AnalysisManager am(t.f);
        Pass pass;
        // An empty expected storage also means that the pass must report no change.
        EXPECT_EQ(pass.run(t.b, am, false), !c.storage.empty());
        EXPECT_EQ(storage_of(t.f), c.storage);
        // A second run over the same function must find nothing left to fold, or a pipeline
        // repeating the pass until nothing changes would not end.
        EXPECT_FALSE(pass.run(t.b, am, false));
        t.f.validate();
    }
}

TEST(AllocationManagementTest, KeepsWhatTheFunctionComputes) {
    // The alloca, and the malloc with its free: one case without a deallocation and one with both
    // sides folded.
    for (std::size_t k : {1u, 2u}) {
        SCOPED_TRACE(cases()[k].name);
        Fixture t;
        cases()[k].build(t);
        const auto f = t.take();
        EXPECT_TRUE(expect_same_results(*f, passes::Pipeline::memory()).applied);
    }
}

// n = 2 * n; p = malloc(8 * n): allocated at entry, p would hold half of what the loops write.
// (The free at the end is folded.)
TEST(AllocationManagementTest, ResizedArgumentKeepsTheAllocation) {
    Fixture t;
    cases()[6].build(t);
    // The table entry has no free of its own, so one is added here.
    t.release(t.root);
    const auto f = t.take();
    // The loops run to the doubled n, so A needs twice the usual length.
    const auto result = expect_same_results(*f, Pass(), {Argument::array("A", "2 * size")});
    EXPECT_EQ(result.rewritten->type("p").storage_type().allocation(),
              types::AllocationType_Unmanaged);
}

// The early return would free p before any malloc set it.
TEST(AllocationManagementTest, EarlyReturnKeepsTheFree) {
    Fixture t;
    cases()[10].build(t);
    const auto f = t.take();
    // With c = size - 3, the sizes 2, 3 and 7 give c = -1, 0 and 4: the first takes the early
    // return, and the other two reach the malloc and the free.
    EXPECT_FALSE(expect_same_results(*f, Pass(), {Argument::value("c", "size - 3")},
                                     {2, 3, 7})
                     .applied);
}

}  // namespace
}  // namespace velk::test_support
