/*
 * Runs the pass that drops unread pointer references over small functions and checks what is left
 * of them. For a table of cases the fixture builds a function, the differential helper compares
 * its results before and after, and the rewritten copy is inspected for its shape and its
 * remaining pointers. A second test calls the pass directly on pointers with a managed allocation
 * or free, where the function has to stay as it was.
 */
#include "passes/dead_reference_elimination.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "pass_fixture.h"
#include "support/differential_test.h"

namespace velk::test_support {
namespace {

using passes::DeadReferenceElimination;

// void f(double* A, double* B, double* P) with transient double pointers c, q, an int64
// local i; each case ends with B[0] = A[0].
struct Fixture : PassFixture {
    Fixture() {
        arg("A", ptr(f64()));
        arg("B", ptr(f64()));
        arg("P", ptr(f64()));
        local("c", ptr(f64()));
        local("q", ptr(f64()));
        local("i", i64());
    }
    // Appends a block that sets pointer to source plus index: the reference memlet runs from the
    // access node of source to that of pointer.
    scf::Block& refer(const std::string& pointer, const std::string& source,
                      const symbolic::Subset& index) {
        scf::Block& block = b.add_block(root);
        b.add_reference_memlet(block, b.add_access(block, source), b.add_access(block, pointer),
                               index, ptr(f64()));
        return block;
    }
};

struct Case {
    const char* name;
    std::function<void(Fixture&)> build;
    // A block that sets pointer c shows as Bc here, one that writes B as BB, and an emptied one as
    // b.
    std::string after;
    std::vector<std::string> pointers;  // the pointers left afterwards
    bool applied;
};

TEST(DeadReferenceEliminationTest, PointersNothingReadsGo) {
    const std::vector<Case> cases = {
        {"a reference nothing reads goes with what only fed it",
         [](Fixture& t) {
             t.b.add_block(t.root, {{sym("i"), num(1)}});
             t.refer("c", "A", {sym("i")});
         },
         "[b {i = 1}, b, BB]", {}, true},
        {"a pointer nothing mentions goes, which alone is no change",
         [](Fixture&) {}, "[BB]", {}, false},
        {"an argument stays", [](Fixture& t) { t.refer("P", "A", {num(1)}); }, "[BP, BB]",
         {}, false},
        {"a pointer read through a view stays",
         [](Fixture& t) {
             t.refer("c", "A", {num(1)});
             t.refer("q", "c", {num(1)});
             t.assign(t.root, "B[1]", "q[0]");
         },
         "[Bc, Bq, BB, BB]", {"c", "q"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture t;
        c.build(t);
        t.assign(t.root, "B[0]", "A[0]");
        auto f = t.take();
        // At size 0 the arrays still have 4 elements. The view case needs them: c = A + 1 and q =
        // c + 1 = A + 2, so q[0] reads A[2], and B[1] is written.
        auto result = expect_same_results(*f, DeadReferenceElimination(),
                                          {Argument::array("A", "size + 4"),
                                           Argument::array("B", "size + 4"),
                                           Argument::array("P", "size + 4")});
        EXPECT_EQ(result.applied, c.applied);
        ASSERT_TRUE(result.rewritten);
        EXPECT_EQ(shape(result.rewritten->root()), c.after);
        std::vector<std::string> pointers;
        for (const char* name : {"c", "q"}) {
            if (result.rewritten->exists(name)) pointers.push_back(name);
        }
        EXPECT_EQ(pointers, c.pointers);
    }
}

// Memory the generated code allocates or frees belongs to its pointer: such a pointer stays
// even when nothing reads it.
TEST(DeadReferenceEliminationTest, ManagedPointersStay) {
    for (types::AllocationType allocation :
         {types::AllocationType_Managed, types::AllocationType_Unmanaged}) {
        PassFixture t;
        t.arg("A", ptr(f64()));
        // One of allocation and free is managed in each round, never both, so either one by itself
        // must keep m.
        types::StorageType storage("CPU_Heap", num(64), allocation,
                                   allocation == types::AllocationType_Managed
                                       ? types::AllocationType_Unmanaged
                                       : types::AllocationType_Managed);
        t.local("m", types::Pointer(storage, 0, "", f64()));
        auto& block = t.b.add_block(t.root);
        t.b.add_reference_memlet(block, t.b.add_access(block, "A"), t.b.add_access(block, "m"),
                                 {num(0)}, ptr(f64()));
        analysis::AnalysisManager manager(t.f);
        EXPECT_FALSE(DeadReferenceElimination().run(t.b, manager, false));
        EXPECT_TRUE(t.f.exists("m"));
        // Two nodes, A and m, mean that the reference itself survived too.
        EXPECT_EQ(block.dataflow().data_nodes().size(), 2u);
    }
}

}  // namespace
}  // namespace velk::test_support
