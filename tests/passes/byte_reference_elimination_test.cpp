/*
 * Checks that a pointer set a constant number of bytes into a source is replaced, where it is
 * used, by an element index into that source. Every case builds a function in a fixture; most go
 * through expect_same_results, which yields whether the pass applied and the rewritten function.
 * accesses() then turns the remaining reads and references into text such as "A[2 + j]", which
 * shows whether a use still goes through the byte pointer. Refused cases matter as much as
 * rewritten ones, since a wrong index would read another element.
 */
#include "passes/byte_reference_elimination.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "pass_fixture.h"
#include "support/differential_test.h"
#include "types/array.h"

namespace velk::test_support {
namespace {

using passes::ByteReferenceElimination;

types::Scalar f32() { return scalar(types::PrimitiveType::Float); }
types::Scalar byte() { return scalar(types::PrimitiveType::Int8); }
types::Array quad() { return types::Array(f32(), num(4)); }

// void f(float* A, float* B, int64 n) with transient opaque pointers c, v, transient float
// pointers q, r, int64 locals i, j and a float local x. Byte offsets are taken into opaque
// pointers, which take any address.
struct Fixture : PassFixture {
    Fixture() {
        arg("A", ptr(f32()));
        arg("B", ptr(f32()));
        arg("n", i64());
        local("c", types::Pointer());
        local("v", types::Pointer());
        local("q", ptr(f32()));
        local("r", ptr(f32()));
        local("i", i64());
        local("j", i64());
        local("x", f32());
    }
    // A block of its own where pointer takes the address of source[index] through base.
    scf::Block& refer(scf::Sequence& parent, const std::string& pointer, const std::string& source,
                      const symbolic::Subset& index, const types::IType& base,
                      const scf::Assignments& assignments = {}) {
        // The base type gives the unit of index: 8 through a byte pointer is 8 bytes, 8 through a
        // float pointer is 32. The assignments take effect on the transition after the block, so
        // later blocks see them.
        scf::Block& block = b.add_block(parent, assignments);
        b.add_reference_memlet(block, b.add_access(block, source), b.add_access(block, pointer),
                               index, base);
        return block;
    }
    // B[0] = pointer[index] read as a float.
    scf::Block& load(const std::string& pointer, const symbolic::Expression& index) {
        scf::Block& block = b.add_block(root);
        auto& copy = b.add_tasklet(block, df::assign, "_out", {"_in0"});
        // c is opaque and has no element type, so the float pointer given here is what makes index
        // count in steps of 4 bytes.
        b.add_computational_memlet(block, b.add_access(block, pointer), copy, "_in0", {index},
                                   ptr(f32()));
        b.add_computational_memlet(block, copy, "_out", b.add_access(block, "B"), {num(0)},
                                   ptr(f32()));
        return block;
    }
    // c points `offset` bytes into source.
    scf::Block& bytes_into(const std::string& source, const symbolic::Expression& offset) {
        // The transition also sets j to 3, which gives the uses below a symbolic index with a
        // known value. With offset 8, c[j] lies 8 + 3 * 4 = 20 bytes into the source, which is
        // element 5.
        return refer(root, "c", source, {offset}, ptr(byte()), {{sym("j"), num(3)}});
    }
};

// Where each tasklet input and each reference leaving an access node points: "A[2 + j]".
std::string accesses(const scf::Sequence& sequence) {
    std::string result;
    for (std::size_t k = 0; k < sequence.size(); ++k) {
        const auto* block = dynamic_cast<const scf::Block*>(&sequence.at(k).first);
        // Only blocks directly in the sequence are listed; references inside the cases of an
        // if-else do not show up in the text.
        if (block == nullptr) continue;
        for (const df::Memlet& memlet : block->dataflow().edges()) {
            const auto* source = dynamic_cast<const df::AccessNode*>(&memlet.src());
            // Skipped are edges that leave a tasklet, constants, scalars with their empty subset,
            // and references through a byte pointer. The text is therefore the same whether or not
            // the pass leaves the definition of c behind.
            if (source == nullptr || dynamic_cast<const df::ConstantNode*>(source) != nullptr ||
                memlet.subset().empty() || memlet.base_type() == ptr(byte())) {
                continue;
            }
            if (!result.empty()) result += ", ";
            result += source->data() + "[";
            for (std::size_t d = 0; d < memlet.subset().size(); ++d) {
                result += (d > 0 ? ", " : "") + memlet.subset()[d]->__str__();
            }
            result += "]";
        }
    }
    return result;
}

struct Case {
    const char* name;
    std::function<void(Fixture&)> build;
    std::string after;
    bool applied;
};

TEST(ByteReferenceEliminationTest, UsesIndexTheSourceByElements) {
    const std::vector<Case> cases = {
        {"8 bytes into floats: two elements further",
         [](Fixture& t) {
             // 8 bytes are 8 / 4 = 2 floats, and these are added to the index of the use.
             t.bytes_into("A", num(8));
             t.load("c", sym("j"));
         },
         "A[2 + j]", true},
        {"4 bytes is no whole pair of floats (a float stays aligned)",
         [](Fixture& t) {
             // A pair takes 8 bytes, so 4 bytes would be half a row. The use keeps c, even though
             // the same offset is a whole number of floats.
             t.bytes_into("A", num(4));
             auto& block = t.b.add_block(t.root);
             auto& copy = t.b.add_tasklet(block, df::assign, "_out", {"_in0"});
             const types::Array pair(f32(), num(2));
             t.b.add_computational_memlet(block, t.b.add_access(block, "c"), copy, "_in0",
                                          {sym("j"), num(1)}, ptr(pair));
             t.b.add_computational_memlet(block, copy, "_out", t.b.add_access(block, "B"),
                                          {num(0)}, ptr(f32()));
         },
         "c[j, 1]", false},
        {"-8 bytes: two elements back",
         [](Fixture& t) {
             // q starts at A[4] so that going back stays inside A. With j = 3 the use reads q[1],
             // which is A[5].
             t.refer(t.root, "q", "A", {num(4)}, ptr(f32()));
             t.bytes_into("q", num(-8));
             t.load("c", sym("j"));
         },
         "A[4], q[-2 + j]", true},
        {"32 bytes into rows of 4 floats: two rows further",
         [](Fixture& t) {
             // A row has 16 bytes, so the offset is 32 / 16 = 2 rows. It is added to the row index
             // alone, and the column stays 3. With j = 1 the use reads row 3, column 3, which is
             // float 15.
             t.refer(t.root, "v", "A", {num(32)}, ptr(byte()), {{sym("j"), num(1)}});
             auto& block = t.b.add_block(t.root);
             auto& copy = t.b.add_tasklet(block, df::assign, "_out", {"_in0"});
             t.b.add_computational_memlet(block, t.b.add_access(block, "v"), copy, "_in0",
                                          {sym("j"), num(3)}, ptr(quad()));
             t.b.add_computational_memlet(block, copy, "_out", t.b.add_access(block, "B"),
                                          {num(0)}, ptr(f32()));
         },
         "A[2 + j, 3]", true},
        {"a use through a reference is rewritten like a read",
         [](Fixture& t) {
             // Here c is used to form another address: q = &c[j] becomes q = &A[1 + j], as 4 bytes
             // are one float. The read of q[0] is left alone.
             t.bytes_into("A", num(4));
             t.refer(t.root, "q", "c", {sym("j")}, ptr(f32()));
             t.assign(t.root, "B[0]", "q[0]");
         },
         "A[1 + j], q[0]", true},
        {"c defined twice",
         [](Fixture& t) {
             // The second definition is the one in force at the load, but a pointer with two
             // definitions is not rewritten at all.
             t.bytes_into("A", num(8));
             t.bytes_into("A", num(4));
             t.load("c", sym("j"));
         },
         "c[j]", false},
        {"a symbolic offset",
         [](Fixture& t) {
             // i is 8 when the reference is taken, yet the offset in the memlet is a symbol and
             // not a number that can be divided by the element size.
             t.b.add_block(t.root, {{sym("i"), num(8)}});
             t.bytes_into("A", sym("i"));
             t.load("c", sym("j"));
         },
         "c[j]", false},
        {"an offset in whole ints is no byte offset",
         [](Fixture& t) {
             // Two ints are 8 bytes as well, but the reference does not go through a byte pointer.
             // For the same reason accesses() lists it, as A[2].
             t.refer(t.root, "c", "A", {num(2)}, ptr(scalar(types::PrimitiveType::Int32)),
                     {{sym("j"), num(3)}});
             t.load("c", sym("j"));
         },
         "A[2], c[j]", false},
        {"a use node with two memlets",
         [](Fixture& t) {
             // A single access node of c feeds both inputs of the addition, so changing the node
             // for one memlet would change it for the other.
             t.bytes_into("A", num(8));
             auto& block = t.b.add_block(t.root);
             auto& c = t.b.add_access(block, "c");
             auto& sum = t.b.add_tasklet(block, df::fp_add, "_out", {"_in0", "_in1"});
             t.b.add_computational_memlet(block, c, sum, "_in0", {num(0)}, ptr(f32()));
             t.b.add_computational_memlet(block, c, sum, "_in1", {num(1)}, ptr(f32()));
             t.b.add_computational_memlet(block, sum, "_out", t.b.add_access(block, "B"),
                                          {num(0)}, ptr(f32()));
         },
         "c[0], c[1]", false},
        {"a use the definition does not dominate",
         [](Fixture& t) {
             // The cases set c to 8 and to 16 bytes into A, and the load after them can see
             // either. Both references are nested, so the text holds just the load.
             auto& branch = t.b.add_if_else(t.root, {{sym("j"), num(3)}});
             t.refer(t.b.add_case(branch, cond("n < 2")), "c", "A", {num(8)}, ptr(byte()));
             t.refer(t.b.add_case(branch, cond("n >= 2")), "c", "A", {num(4)}, ptr(f32()));
             t.load("c", sym("j"));
         },
         "c[j]", false},
        {"the source re-pointed in between",
         [](Fixture& t) {
             // c still points 8 bytes past A[0]. Rewritten to q[2 + j], the load would use the new
             // q and read A[9] instead of A[5].
             t.refer(t.root, "q", "A", {num(0)}, ptr(f32()));
             t.bytes_into("q", num(8));
             t.refer(t.root, "q", "A", {num(4)}, ptr(f32()));
             t.load("c", sym("j"));
         },
         "A[0], A[4], c[j]", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture t;
        c.build(t);
        auto f = t.take();
        auto result = expect_same_results(*f, ByteReferenceElimination(),
                                          {Argument::array("A", "size + 24"),
                                           Argument::array("B", "size + 4")});
        EXPECT_EQ(result.applied, c.applied);
        // The rewritten function may be absent, in which case there is nothing to list.
        if (result.rewritten) EXPECT_EQ(accesses(result.rewritten->root()), c.after);
    }
}

// c = A + 2^32 + 8 bytes; q = &c[0]; r = &A[2]; B[0] = q == r ? 1 : 2. The offset is a whole
// number of floats, but not 8 bytes: taken as 32 bits it would make q equal r.
TEST(ByteReferenceEliminationTest, OffsetsKeepTheirSixtyFourBits) {
    // Divided by 4 the offset is 1073741826 elements, the index expected below. Cut to 32 bits it
    // would be 8 bytes, or element 2, which is where r points.
    Fixture t;
    t.bytes_into("A", ex("4294967304"));
    t.refer(t.root, "q", "c", {num(0)}, ptr(f32()));
    t.refer(t.root, "r", "A", {num(2)}, ptr(f32()));
    auto& branch = t.b.add_if_else(t.root);
    // The addresses are compared and not read through, so q may lie far outside A. The stored 1 or
    // 2 carries the outcome into B, where the runs can be compared.
    t.assign(t.b.add_case(branch, symbolic::Eq(sym("q"), sym("r"))), "B[0]", "1");
    t.assign(t.b.add_case(branch, symbolic::Ne(sym("q"), sym("r"))), "B[0]", "2");
    auto f = t.take();
    auto result = expect_same_results(*f, ByteReferenceElimination(),
                                      {Argument::array("A", "size + 4"),
                                       Argument::array("B", "size + 4")});
    // An assertion, because the next line dereferences the rewritten function.
    ASSERT_TRUE(result.applied);
    EXPECT_EQ(accesses(result.rewritten->root()), "A[1073741826], A[2]");
}

// Rows of no floats have no bytes: the offset divides by nothing, so the use stays.
TEST(ByteReferenceEliminationTest, ElementOfNoBytesStays) {
    Fixture t;
    t.local("e", types::Pointer());
    // e is the byte reference here, and the reference that forms c is its use. Stepping one row of
    // 4 * 0 = 0 bytes leaves c at A + 8 bytes, so the load reads A[2].
    t.refer(t.root, "e", "A", {num(8)}, ptr(byte()));
    t.refer(t.root, "c", "e", {num(1)}, ptr(types::Array(f32(), num(0))));
    t.load("c", num(0));
    auto f = t.take();
    auto result = expect_same_results(*f, ByteReferenceElimination(),
                                      {Argument::array("A", "size + 4"),
                                       Argument::array("B", "size + 4")});
    EXPECT_FALSE(result.applied);
}

// c = *p read through a byte pointer loads c; it is no offset into p. (Generated code cannot
// store a byte into a pointer, so this form is checked on the function alone.)
TEST(ByteReferenceEliminationTest, DereferenceIsNoByteOffset) {
    Fixture t;
    t.refer(t.root, "q", "A", {num(0)}, ptr(f32()));
    auto& block = t.b.add_block(t.root);
    t.b.add_dereference_memlet(block, t.b.add_access(block, "q"), t.b.add_access(block, "c"), true,
                               ptr(byte()));
    t.load("c", num(1));
    analysis::AnalysisManager manager(t.f);
    EXPECT_FALSE(ByteReferenceElimination().run(t.b, manager, false));
    // The dereference itself is missing from this text because its base type is the byte pointer.
    // The load still goes through c.
    EXPECT_EQ(accesses(t.root), "A[0], c[1]");
}

}  // namespace
}  // namespace velk::test_support
