/*
 * Builds small functions block by block, runs BlockSortingPass on them and compares the block
 * order with an expected text. The table in cases() feeds the main test, which takes a new fixture
 * per case, runs the pass once for the order and once more to see that nothing is left to move.
 * Two further tests hand the function to expect_same_results, so that a new order must also
 * compute the same values. The last one counts analysis builds, to show that sorting many blocks
 * leaves the cached analyses in place.
 */
#include "passes/block_sorting_pass.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "analysis/analysis.h"
#include "library_nodes/data_flow/call_node.h"
#include "library_nodes/stdlib/alloca_node.h"
#include "library_nodes/stdlib/free_node.h"
#include "library_nodes/stdlib/malloc_node.h"
#include "library_nodes/stdlib/memset_node.h"
#include "pass_fixture.h"
#include "support/differential_test.h"
#include "types/function_type.h"

namespace velk::test_support {
namespace {

using passes::BlockSortingPass;

// void f(double* A, double* buf, int64 n) with double* locals a, b, q and scalars x, y; an
// external void g().
struct Fixture : PassFixture {
    Fixture() {
        arg("A", ptr(f64()));
        arg("buf", ptr(f64()));
        arg("n", i64());
        for (const char* name : {"a", "b", "q"}) local(name, ptr(f64()));
        local("x", f64());
        local("y", f64());
        local("i", i64());
        b.add_external("g", types::Function(types::Scalar(types::PrimitiveType::Void), false),
                       LinkageType_External);
    }

    // One block holding the node, its output stored in the pointer. Sizes are constants:
    // blocks that share a symbol keep their order.
    template <class Kind, class... Args>
    scf::Block& library(scf::Sequence& parent, const std::string& output, Args... args) {
        scf::Block& block = b.add_block(parent);
        auto& node = b.add_library_node<Kind>(block, DebugInfo(), args...);
        // Every input of the node reads the same container as its output, through an access node
        // of its own. A free, for example, takes the pointer in and gives it back. For a node
        // without inputs the loop adds nothing.
        for (const std::string& input : node.inputs()) {
            b.add_computational_memlet(block, b.add_access(block, output), node, input, {},
                                       f.type(output));
        }
        b.add_computational_memlet(block, node, node.output(0), b.add_access(block, output), {},
                                   f.type(output));
        return block;
    }
    scf::Block& allocate(scf::Sequence& parent, const std::string& pointer) {
        return library<stdlib::MallocNode>(parent, pointer, num(64));
    }
    scf::Block& release(scf::Sequence& parent, const std::string& pointer) {
        return library<stdlib::FreeNode>(parent, pointer);
    }
    scf::Block& clear(scf::Sequence& parent, const std::string& pointer) {
        // The byte count reads n, so this block shares a symbol with other blocks that use n. The
        // cases below do not put such a block next to it.
        return library<stdlib::MemsetNode>(parent, pointer, num(0), ex("8 * n"));
    }
    // [pointer = &source[index]]
    scf::Block& address(scf::Sequence& parent, const std::string& pointer,
                        const std::string& source, const std::string& index) {
        scf::Block& block = b.add_block(parent);
        b.add_reference_memlet(block, b.add_access(block, source), b.add_access(block, pointer),
                               {ex(index)}, f.type(source));
        return block;
    }
    scf::Block& call(scf::Sequence& parent) {
        scf::Block& block = b.add_block(parent);
        // With no inputs and no outputs the block names no container, so sharing one cannot be
        // what holds its neighbours in place; the call itself has to.
        b.add_library_node<data_flow::CallNode>(block, DebugInfo(), std::string("g"),
                                                std::vector<std::string>{},
                                                std::vector<std::string>{});
        return block;
    }
};

struct Case {
    const char* name;
    std::function<void(Fixture&)> build;
    // Text of shape() after the pass. A block that writes a appears as Ba, whether it is a malloc,
    // a store or a free, so the position tells them apart.
    std::string after;  // "" when nothing moves
};

const std::vector<Case>& cases() {
    // AliasedUseKeepsTheOrder takes the last entry through back(), so new cases belong above that
    // one.
    static const std::vector<Case> table = {
        {"an empty function", [](Fixture&) {}, ""},
        {"one block", [](Fixture& t) { t.allocate(t.root, "a"); }, ""},
        {"a malloc climbs above a computation",
         [](Fixture& t) {
             t.assign(t.root, "x", "A[0]");
             t.allocate(t.root, "a");
         },
         "[Ba, Bx]"},
        {"mallocs by name, frees by name the other way",
         [](Fixture& t) {
             // Built as b, a, x, free a, free b. The mallocs swap to a, b and the frees to b, a,
             // so the buffer allocated first is released last.
             t.allocate(t.root, "b");
             t.allocate(t.root, "a");
             t.assign(t.root, "x", "A[0]");
             t.release(t.root, "a");
             t.release(t.root, "b");
         },
         "[Ba, Bb, Bx, Bb, Ba]"},
        {"a memset stays below an alloca and climbs above a computation",
         [](Fixture& t) {
             // The memset of a passes x but stops under the alloca of b, although a comes before b
             // by name: the kind of block counts before the name.
             t.library<stdlib::AllocaNode>(t.root, "b", num(64));
             t.assign(t.root, "x", "A[0]");
             t.clear(t.root, "a");
         },
         "[Bb, Ba, Bx]"},
        {"a memset stays below a computation on its container",
         [](Fixture& t) {
             // Both blocks write a, and clearing it before the store would leave x in a[0] instead
             // of zero.
             t.assign(t.root, "a[0]", "x");
             t.clear(t.root, "a");
         },
         ""},
        {"a call with side effects is a barrier",
         [](Fixture& t) {
             // Without the calls the malloc of a would rise above x and the free of b would sink
             // below y. Each is stopped by the call on its side.
             t.assign(t.root, "x", "A[0]");
             t.call(t.root);
             t.allocate(t.root, "a");
             t.release(t.root, "b");
             t.call(t.root);
             t.assign(t.root, "y", "A[1]");
         },
         ""},
        {"a transition that assigns stops a block",
         [](Fixture& t) {
             // The malloc does not use i, yet it may not cross the edge on which i is set.
             t.assign(t.root, "x", "A[0]", {{sym("i"), num(1)}});
             t.allocate(t.root, "a");
         },
         ""},
        {"an address climbs above a computation but not above a memset, and never sinks",
         [](Fixture& t) {
             // The address of buf[1] moves up one place, past x, and stays below the memset. The
             // computation of y was already behind it and remains there.
             t.clear(t.root, "a");
             t.assign(t.root, "x", "A[0]");
             t.address(t.root, "q", "buf", "1");
             t.assign(t.root, "y", "A[1]");
         },
         "[Ba, Bq, Bx, By]"},
        {"blocks after a return keep their order; a loop body is sorted on its own",
         [](Fixture& t) {
             // The body turns from x, a into a, x. At the root, the same pair of kinds after the
             // return, y and then the malloc of b, is left as built.
             auto& loop = t.b.add_for(t.root, sym("i"), symbolic::Lt(sym("i"), sym("n")), num(0),
                                      ex("i + 1"));
             t.assign(loop.root(), "x", "A[i]");
             t.allocate(loop.root(), "a");
             t.b.add_return(t.root, "");
             t.assign(t.root, "y", "A[0]");
             t.allocate(t.root, "b");
         },
         "[For i[Ba, Bx], Return, By, Bb]"},
        {"a memset does not pass a read through a pointer into its container",
         [](Fixture& t) {
             t.address(t.root, "q", "buf", "0");
             t.assign(t.root, "A[0]", "q[0]");
             t.clear(t.root, "buf");
         },
         ""},
    };
    return table;
}

TEST(BlockSortingTest, OrdersAllocationsFirstAndFreesLast) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        Fixture t;
        c.build(t);
        // Taken before the run, because a case with an empty after has no expected text of its own
        // and must keep this one.
        const std::string before = shape(t.root);
        analysis::AnalysisManager am(t.f);
        BlockSortingPass pass;
        EXPECT_EQ(pass.run(t.b, am, false), !c.after.empty());
        EXPECT_EQ(shape(t.root), c.after.empty() ? before : c.after);
        // A sorted function must be a fixed point: a second run that still reported a change could
        // keep a repeating pipeline going.
        EXPECT_FALSE(pass.run(t.b, am, false));
    }
}

// [x = A[0]] [a = malloc] [a[0] = x] [A[1] = a[0]] [free(a)] [y = A[2]] [A[3] = y]
TEST(BlockSortingTest, KeepsWhatTheFunctionComputes) {
    Fixture t;
    t.assign(t.root, "x", "A[0]");
    t.allocate(t.root, "a");
    t.assign(t.root, "a[0]", "x");
    t.assign(t.root, "A[1]", "a[0]");
    t.release(t.root, "a");
    t.assign(t.root, "y", "A[2]");
    t.assign(t.root, "A[3]", "y");
    const auto f = t.take();
    auto result = expect_same_results(*f, BlockSortingPass(), {Argument::array("A", "4"),
                                                               Argument::value("n", "1")});
    EXPECT_TRUE(result.applied);
    // The malloc rises above x, and the free sinks below y and the store into A[3]. The third
    // block, a[0] = x, still lies between the malloc and the read of a[0].
    EXPECT_EQ(shape(result.rewritten->root()), "[Ba, Bx, Ba, BA, By, BA, Ba]");
}

// [q = &buf[0]] [A[0] = q[0]] [memset(buf)]: the memset shares no name with the read, but
// clears what q points to.
TEST(BlockSortingTest, AliasedUseKeepsTheOrder) {
    Fixture t;
    cases().back().build(t);
    const auto f = t.take();
    EXPECT_FALSE(expect_same_results(*f, BlockSortingPass(),
                                     {Argument::array("A", "1"), Argument::array("buf", "size + 1")})
                     .applied);
}

// An analysis that counts how often it was built.
struct Counted : analysis::Analysis {
    // One counter for all instances, so the test has to reset it before its first get.
    inline static int runs = 0;
    explicit Counted(StructuredVELK& function) : Analysis(function) {}
    void run(analysis::AnalysisManager&) override { ++runs; }
};

// Twenty mallocs in reverse order need 190 exchanges; none of them discards the cached
// analyses, which the pass framework drops once after the run.
TEST(BlockSortingTest, SortingKeepsTheCachedAnalyses) {
    Fixture t;
    // Adding 100 gives the names equal length, so that order by text is order by number; p10 would
    // otherwise sort before p2. The loop counts down from p119 to p100, which makes every pair
    // start out of order: 20 * 19 / 2 = 190.
    for (int k = 19; k >= 0; --k) {
        t.local("p" + std::to_string(100 + k), ptr(f64()));
        t.allocate(t.root, "p" + std::to_string(100 + k));
    }
    analysis::AnalysisManager am(t.f);
    Counted::runs = 0;
    am.get<Counted>();
    BlockSortingPass pass;
    EXPECT_TRUE(pass.run_pass(t.b, am));
    // The get before the pass built the analysis once. If sorting had dropped it, this one would
    // build it again and the counter would be 2.
    am.get<Counted>();
    EXPECT_EQ(Counted::runs, 1);
    const std::string sorted = shape(t.root);
    EXPECT_EQ(sorted.substr(0, 17), "[Bp100, Bp101, Bp");
}

}  // namespace
}  // namespace velk::test_support
