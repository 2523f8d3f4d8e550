/*
 * Checks a pass that takes a loop moving a pointer by one element per iteration and makes it index
 * the pointer by the iteration number instead. A fixture builds small functions, and a table pairs
 * each with the text expected afterwards, or with an empty text where the loop must stay as it is.
 * One test runs the pass over the whole table and compares structure and indices; another executes
 * the rewritten cases before and after the pass and compares results. The remaining tests run
 * single functions where the pointer moves conditionally, shares a node with a write, or is read
 * again after the loop.
 */
#include "passes/iterator_to_indvar.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "pass_fixture.h"
#include "support/differential_test.h"

namespace velk::test_support {
namespace {

using Rewrite = passes::VisitorPass<passes::IteratorToIndvar>;

// The default pointee of an advance, which makes the offset count bytes: 8 is then the width of
// one double.
types::Scalar byte() {
    return scalar(types::PrimitiveType::Int8);
}

// void f(double* A, double* B, int64 n) with int64 locals i, j and the untyped pointers p, q;
// accesses through them say what they read or write.
struct Fixture : PassFixture {
    Fixture() {
        arg("A", ptr(f64()));
        arg("B", ptr(f64()));
        arg("n", i64());
        local("i", i64());
        local("j", i64());
        local("p", types::Pointer());
        local("q", types::Pointer());
    }
    // to = pointer[index], a value of the given kind.
    scf::Block& load(scf::Sequence& parent, const std::string& to, const std::string& pointer,
                     const symbolic::Expression& index = num(0),
                     const types::Scalar& kind = f64()) {
        scf::Block& block = b.add_block(parent);
        auto& tasklet = b.add_tasklet(block, df::assign, "_out", {"_in0"});
        b.add_computational_memlet(block, b.add_access(block, pointer), tasklet, "_in0", {index},
                                   ptr(kind));
        // The target is cut at its first bracket: "B[j * n + i]" gives the container "B" and the
        // index "j * n + i". It must have a bracket and end in "]", since the last character is
        // dropped unseen.
        const auto bracket = to.find('[');
        // The target is typed as double whatever the kind, so the kind changes only how the
        // pointer is read.
        b.add_computational_memlet(
            block, tasklet, "_out", b.add_access(block, to.substr(0, bracket)),
            {ex(to.substr(bracket + 1, to.size() - bracket - 2))}, ptr(f64()));
        return block;
    }
    // pointer[0] = B[i], into the given node of the pointer.
    void store_into(scf::Block& block, df::AccessNode& pointer) {
        // The caller passes the pointer's node rather than its name, so that a write can be
        // attached to a node that an advance already uses.
        auto& tasklet = b.add_tasklet(block, df::assign, "_out", {"_in0"});
        b.add_computational_memlet(block, b.add_access(block, "B"), tasklet, "_in0", {sym("i")},
                                   ptr(f64()));
        b.add_computational_memlet(block, tasklet, "_out", pointer, {num(0)}, ptr(f64()));
    }
    // pointer = &array[0].
    void point(scf::Sequence& parent, const std::string& pointer, const std::string& array) {
        scf::Block& block = b.add_block(parent);
        b.add_memlet(block, b.add_access(block, array), "void", b.add_access(block, pointer), "ref",
                     {num(0)}, f.type(array));
    }
    // pointer = &pointer[k] on a pointer to pointee; a block of its own unless one is given.
    df::Memlet& advance(scf::Sequence& parent, const std::string& pointer,
                        const symbolic::Expression& k, const types::IType& pointee = byte()) {
        // The memlet is returned so that a test can reach the nodes at its ends.
        return advance_in(b.add_block(parent), pointer, k, pointee);
    }
    df::Memlet& advance_in(scf::Block& block, const std::string& pointer,
                           const symbolic::Expression& k, const types::IType& pointee = byte()) {
        // The old address is read from one access node and the new one written to another; src()
        // of the result is the node that is read.
        return b.add_memlet(block, b.add_access(block, pointer), "void",
                            b.add_access(block, pointer), "ref", {k}, ptr(pointee));
    }
    // for (i = init; i < bound; i = i + step): the body.
    scf::Sequence& loop(scf::Sequence& parent, const std::string& bound = "n",
                        const std::string& init = "0", const std::string& step = "1",
                        const char* v = "i") {
        // The step is pasted in as text after the variable, so "2" gives the update "i + 2". The
        // bound itself is excluded.
        return b
            .add_for(parent, sym(v), symbolic::Lt(sym(v), ex(bound)), ex(init),
                     ex(std::string(v) + " + " + step))
            .root();
    }
    // p = &A[0]; for (...) { B[i] = p[0]; p = &p[8] }: the body.
    scf::Sequence& walk(const std::string& bound = "n", const std::string& init = "0",
                        const std::string& step = "1") {
        // The read comes before the advance, so iteration k, counted from 0, reads A[k] whatever
        // the loop's start and step. What a caller adds to the returned body runs after the
        // advance.
        point(root, "p", "A");
        scf::Sequence& body = loop(root, bound, init, step);
        load(body, "B[i]", "p");
        advance(body, "p", num(8));
        return body;
    }
};

// The shape, then every index of the accesses through p and q in the function.
std::string observe(const scf::Sequence& root) {
    // The nodes are visited breadth first, so the indices are not in program order: an access
    // after a loop is listed before one inside it.
    std::string text = shape(root);
    std::deque<const scf::ControlFlowNode*> queue{&root};
    while (!queue.empty()) {
        const scf::ControlFlowNode* node = queue.front();
        queue.pop_front();
        if (const auto* block = dynamic_cast<const scf::Block*>(node)) {
            for (const df::Memlet& memlet : block->dataflow().edges()) {
                // Both ends are looked at because a read has the pointer as its source and a write
                // has it as its destination.
                for (const df::DataFlowNode* end : {&memlet.src(), &memlet.dst()}) {
                    const auto* access = dynamic_cast<const df::AccessNode*>(end);
                    if (!access || (access->data() != "p" && access->data() != "q")) {
                        continue;
                    }
                    // Reference memlets move the address and access no element. Leaving them out
                    // means an advance shows only in the shape.
                    if (memlet.type() == df::MemletType::Reference) continue;
                    text += " " + access->data() + "[" + memlet.subset()[0]->__str__() + "]";
                }
            }
        } else if (const auto* sequence = dynamic_cast<const scf::Sequence*>(node)) {
            for (std::size_t k = 0; k < sequence->size(); ++k)
                queue.push_back(&sequence->at(k).first);
        } else if (const auto* if_else = dynamic_cast<const scf::IfElse*>(node)) {
            for (std::size_t k = 0; k < if_else->size(); ++k)
                queue.push_back(&if_else->at(k).first);
        } else if (const auto* loop = dynamic_cast<const scf::StructuredLoop*>(node)) {
            queue.push_back(&loop->root());
        }
    }
    return text;
}

// One function to build and what observe() must give for it after the pass. An empty text also
// means that the pass must report no change.
struct Case {
    const char* name;
    std::function<void(Fixture&)> build;
    std::string after;  // "" when unchanged
};

// The table is built once and shared by the tests; each of them runs a case's build on a new
// Fixture, so no case sees what another one left behind.
const std::vector<Case>& cases() {
    // In the expected texts the b at the end of a loop is the advance's block, which stays in
    // place once the advance has been taken out of it.
    static const std::vector<Case> table = {
        {"a double read, the pointer advanced by 8", [](Fixture& t) { t.walk(); },
         "[Bp, For i[BB, b]] p[i]"},
        {"a write through the pointer",
         [](Fixture& t) {
             t.point(t.root, "p", "A");
             auto& body = t.loop(t.root);
             scf::Block& block = t.b.add_block(body);
             t.store_into(block, t.b.add_access(block, "p"));
             t.advance(body, "p", num(8));
         },
         "[Bp, For i[Bp, b]] p[i]"},
        {"a loop stepping by 2 counts its iterations",
         [](Fixture& t) { t.walk("2 * n", "0", "2"); }, "[Bp, For i[BB, b]] p[idiv(i, 2)]"},
        {"a loop from 3", [](Fixture& t) { t.walk("n + 3", "3"); }, "[Bp, For i[BB, b]] p[-3 + i]"},
        {"an advance alone goes",
         [](Fixture& t) {
             // There is no access to index here, so the text lists none, yet removing the advance
             // still counts as a change.
             t.point(t.root, "p", "A");
             t.advance(t.loop(t.root), "p", num(8));
         },
         "[Bp, For i[b]]"},
        {"no advance",
         [](Fixture& t) {
             // Each iteration reads A[0], so indexing by i would read other elements.
             t.point(t.root, "p", "A");
             t.load(t.loop(t.root), "B[i]", "p");
         },
         ""},
        {"two pointers advanced",
         [](Fixture& t) {
             auto& body = t.walk();
             t.point(t.root, "q", "B");
             t.advance(body, "q", num(8));
         },
         ""},
        {"one pointer advanced twice", [](Fixture& t) { t.advance(t.walk(), "p", num(8)); }, ""},
        {"an advance by 0",
         [](Fixture& t) {
             // The pointer never leaves A[0], so p[i] would be right in the first iteration only.
             t.point(t.root, "p", "A");
             auto& body = t.loop(t.root);
             t.load(body, "B[i]", "p");
             t.advance(body, "p", num(0));
         },
         ""},
        {"an advance by -8",
         [](Fixture& t) {
             // The pointer moves towards lower addresses while i grows, so p[i] would go the wrong
             // way.
             t.point(t.root, "p", "A");
             auto& body = t.loop(t.root);
             t.load(body, "B[i]", "p");
             t.advance(body, "p", num(-8));
         },
         ""},
        {"a symbolic advance",
         [](Fixture& t) {
             // The distance is n bytes, which cannot be compared with the 8 bytes of a double
             // before run time.
             t.point(t.root, "p", "A");
             auto& body = t.loop(t.root);
             t.load(body, "B[i]", "p");
             t.advance(body, "p", sym("n"));
         },
         ""},
        {"an advance on an int16 pointer",
         [](Fixture& t) {
             t.point(t.root, "p", "A");
             auto& body = t.loop(t.root);
             t.load(body, "B[i]", "p");
             // Four elements of 2 bytes are 8 bytes, the same distance as in the first case, but
             // the pointee is not a byte and the loop is expected to stay.
             t.advance(body, "p", num(4), scalar(types::PrimitiveType::Int16));
         },
         ""},
        {"an access at p[1]",
         [](Fixture& t) {
             t.point(t.root, "p", "A");
             auto& body = t.loop(t.root);
             // Iteration i reads A[i + 1] here; the rewritten cases access the pointer at index 0.
             t.load(body, "B[i]", "p", num(1));
             t.advance(body, "p", num(8));
         },
         ""},
        {"a float read with an advance by 8",
         [](Fixture& t) {
             t.point(t.root, "p", "A");
             auto& body = t.loop(t.root);
             // A float is 4 bytes wide, so the advance skips two of them: iteration i reads at
             // byte 8 * i, where p[i] would read at 4 * i.
             t.load(body, "B[i]", "p", num(0), scalar(types::PrimitiveType::Float));
             t.advance(body, "p", num(8));
         },
         ""},
        {"an access after the advance",
         [](Fixture& t) {
             t.point(t.root, "p", "A");
             auto& body = t.loop(t.root);
             // With the advance first, iteration i reads A[i + 1], and p[i] would be one element
             // behind.
             t.advance(body, "p", num(8));
             t.load(body, "B[i]", "p");
         },
         ""},
        {"an advance in a branch",
         [](Fixture& t) {
             t.point(t.root, "p", "A");
             auto& body = t.loop(t.root);
             // The pointer moves at most three times however large n is, so the loop's iteration
             // count does not tell where it ends up.
             auto& branch = t.b.add_case(t.b.add_if_else(body), cond("i < 3"));
             t.load(branch, "B[i]", "p");
             t.advance(branch, "p", num(8));
         },
         ""},
        {"a write into the advance's own node",
         [](Fixture& t) {
             t.point(t.root, "p", "A");
             scf::Block& block = t.b.add_block(t.loop(t.root));
             df::Memlet& advance = t.advance_in(block, "p", num(8));
             t.store_into(block, dynamic_cast<df::AccessNode&>(advance.src()));
         },
         ""},
        {"an init that reads the variable",
         [](Fixture& t) {
             // A start of 3 gives the index i - 3, but a start of i has no such form: the loop
             // overwrites i, and i - i would be 0 in each iteration.
             t.b.add_block(t.root, {{sym("i"), num(0)}});
             t.walk("n", "i");
         },
         ""},
        {"a map",
         [](Fixture& t) {
             // The body is that of the first case, but in a Map, which the pass is expected to
             // leave alone.
             t.point(t.root, "p", "A");
             auto& map = t.b.add_map(t.root, sym("i"), cond("i < n"), num(0), ex("i + 1"),
                                     scf::ScheduleType_Sequential::create());
             t.load(map.root(), "B[i]", "p");
             t.advance(map.root(), "p", num(8));
         },
         ""},
    };
    return table;
}

TEST(IteratorToIndvarTest, IndexesByTheIteration) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        Fixture t;
        c.build(t);
        t.f.validate();
        // Taken before the pass runs, so a refused case fails if the pass changes the loop and
        // still returns false.
        const std::string before = observe(t.root);
        analysis::AnalysisManager am(t.f);
        EXPECT_EQ(Rewrite().run(t.b, am, false), !c.after.empty());
        EXPECT_EQ(observe(t.root), c.after.empty() ? before : c.after);
        t.f.validate();
    }
}

TEST(IteratorToIndvarTest, KeepsWhatTheFunctionComputes) {
    for (const Case& c : cases()) {
        // Refused cases are not executed, and some could not be: the advance by -8 would read in
        // front of A.
        if (c.after.empty()) continue;
        SCOPED_TRACE(c.name);
        Fixture t;
        c.build(t);
        auto f = t.take();
        EXPECT_TRUE(expect_same_results(*f, Rewrite(),
                                        {Argument::array("A", "2 * size + 4"),
                                         Argument::array("B", "2 * size + 4")})
                        .applied);
    }
}

}  // namespace
}  // namespace velk::test_support

namespace velk::test_support {
namespace {

// p = &A[0]; for i < n { if (2 < i) { B[i] = p[0]; p = &p[8] } }: p moves from the fourth
// iteration on, which the iteration number does not count; the advance still follows the read.
TEST(IteratorToIndvarTest, AdvanceInABranchStays) {
    Fixture t;
    t.point(t.root, "p", "A");
    // At i = 3 the pointer is still at A[0], where p[i] would read A[3].
    auto& branch = t.b.add_case(t.b.add_if_else(t.loop(t.root)), cond("2 < i"));
    t.load(branch, "B[i]", "p");
    t.advance(branch, "p", num(8));
    auto f = t.take();
    EXPECT_FALSE(
        expect_same_results(*f, Rewrite(),
                            {Argument::array("A", "size + 1"), Argument::array("B", "size")})
            .applied);
}

// for i < n { p[0] = B[i]; p = &p[8] } with the write's node as the advance's source: removing
// that node would cut the write off.
TEST(IteratorToIndvarTest, AdvanceSharingItsNodeStays) {
    Fixture t;
    t.point(t.root, "p", "A");
    scf::Block& block = t.b.add_block(t.loop(t.root));
    df::Memlet& advance = t.advance_in(block, "p", num(8));
    t.store_into(block, dynamic_cast<df::AccessNode&>(advance.src()));
    auto f = t.take();
    EXPECT_FALSE(
        expect_same_results(*f, Rewrite(),
                            {Argument::array("A", "size + 1"), Argument::array("B", "size")})
            .applied);
}

// Reads of p after the loop see it advanced: after the loop, in the next iteration of an
// enclosing loop, and not where a Break can end the loop early, which the count would miss.
TEST(IteratorToIndvarTest, PointerReadAfterTheLoop) {
    {
        SCOPED_TRACE("after the loop");
        Fixture t;
        t.walk();
        // This reads one element past those the loop walked: for n = 4 the pointer has moved 32
        // bytes and p[0] is A[4]. Both arrays therefore need size + 1 elements.
        t.load(t.root, "B[n]", "p");
        auto f = t.take();
        auto result = expect_same_results(
            *f, Rewrite(), {Argument::array("A", "size + 1"), Argument::array("B", "size + 1")});
        EXPECT_TRUE(result.applied);
        // The Bp after the loop is a new block that moves the pointer by the whole distance at
        // once, which keeps p[0] behind it correct. That p[0] is listed first because observe()
        // reaches the root's blocks before the loop's body.
        EXPECT_EQ(observe(result.rewritten->root()), "[Bp, For i[BB, b], Bp, BB] p[0] p[i]");
    }
    {
        SCOPED_TRACE("by the next outer iteration");
        Fixture t;
        // The pointer is set once, outside both loops, so the second run of the inner loop has to
        // start where the first one stopped: for n = 4, j = 1 and i = 2 it reads A[6].
        t.point(t.root, "p", "A");
        auto& inner = t.loop(t.loop(t.root, "2", "0", "1", "j"));
        t.load(inner, "B[j * n + i]", "p");
        t.advance(inner, "p", num(8));
        auto f = t.take();
        EXPECT_TRUE(
            expect_same_results(
                *f, Rewrite(), {Argument::array("A", "2 * size"), Argument::array("B", "2 * size")})
                .applied);
    }
    {
        SCOPED_TRACE("with a break");
        Fixture t;
        auto& body = t.walk();
        // The break follows the advance in the body, so at i = 3 the pointer has already moved
        // four times. For n = 10 the loop's bounds would give ten moves, and the read below would
        // be at the wrong element.
        t.b.add_break(t.b.add_case(t.b.add_if_else(body), cond("i > 2")));
        t.load(t.root, "B[n]", "p");
        auto f = t.take();
        EXPECT_FALSE(
            expect_same_results(
                *f, Rewrite(), {Argument::array("A", "size + 1"), Argument::array("B", "size + 1")})
                .applied);
    }
}

}  // namespace
}  // namespace velk::test_support
