/*
 * Runs TrivialReferenceConversion over small functions that differ in the index, base type and
 * destination of one reference, and checks which of them it changes. Each case chains three
 * blocks: q points at A, the tested reference derives a pointer from q, and a load through that
 * pointer stores into B. The rewritten function must compute the same results as the input, and
 * the reference is then looked up in it to check its base type and index.
 */
#include "passes/trivial_reference_conversion.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "pass_fixture.h"
#include "support/differential_test.h"

namespace velk::test_support {
namespace {

using passes::TrivialReferenceConversion;
using passes::VisitorPass;

types::Scalar f32() { return scalar(types::PrimitiveType::Float); }
types::Pointer byte_pointer() { return ptr(scalar(types::PrimitiveType::Int8)); }
types::Pointer pointer_to_pointer() {
    // Without the cast the argument is itself a Pointer, so overload resolution would pick the
    // copy or move constructor and give float* instead of float**.
    return types::Pointer(static_cast<const types::IType&>(ptr(f32())));
}

struct Case {
    const char* name;
    symbolic::Expression index;
    std::function<types::Pointer()> base;
    std::string pointer;  // the reference's destination
    bool converted;
};

// void f(float* A, float* B) with q = &A[0]; pointer = &((base) q)[index]; B[0] = pointer[2]
// read as a float. c is opaque, t a float**.
TEST(TrivialReferenceConversionTest, OnlyIndexZeroOfAPointerToPointerChanges) {
    const std::vector<Case> cases = {
        {"index 0 through float**", num(0), pointer_to_pointer, "c", true},
        {"index 1 through float**", num(1), pointer_to_pointer, "c", false},
        {"index 0 through float*", num(0), [] { return ptr(f32()); }, "c", false},
        {"a float** destination cannot hold a byte pointer", num(0), pointer_to_pointer, "t",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PassFixture t;
        t.arg("A", ptr(f32()));
        t.arg("B", ptr(f32()));
        t.local("q", ptr(f32()));
        t.local("c", types::Pointer());
        t.local("t", pointer_to_pointer());
        auto& first = t.b.add_block(t.root);
        t.b.add_reference_memlet(first, t.b.add_access(first, "A"), t.b.add_access(first, "q"),
                                 {num(0)}, ptr(f32()));
        auto& second = t.b.add_block(t.root);
        auto& reference = t.b.add_reference_memlet(second, t.b.add_access(second, "q"),
                                                   t.b.add_access(second, c.pointer), {c.index},
                                                   c.base());
        // The id is kept because the outcome is inspected in another function object,
        // result.rewritten, where this reference node cannot be used.
        const std::uint64_t id = reference.element_id();
        auto& load = t.b.add_block(t.root);
        auto& copy = t.b.add_tasklet(load, df::assign, "_out", {"_in0"});
        // The load steps in floats: with index 1 the pointer sits 8 bytes into A, at A[2], so
        // element 2 behind it is A[4]; with index 0 it is A[2].
        t.b.add_computational_memlet(load, t.b.add_access(load, c.pointer), copy, "_in0",
                                     {num(2)}, ptr(f32()));
        t.b.add_computational_memlet(load, copy, "_out", t.b.add_access(load, "B"), {num(0)},
                                     ptr(f32()));
        auto f = t.take();
        // Index 1 of a float** over q steps 8 bytes: A needs room for the read behind it.
        auto result = expect_same_results(*f, VisitorPass<TrivialReferenceConversion>(),
                                          {Argument::array("A", "size + 8"),
                                           Argument::array("B", "size + 1")});
        EXPECT_EQ(result.applied, c.converted);
        // Needed for unchanged rows too, since the lookup below dereferences it; a failure returns
        // from the test and drops the remaining rows.
        ASSERT_TRUE(result.rewritten);
        builder::StructuredVELKBuilder b(*result.rewritten);
        const auto& after = dynamic_cast<const df::Memlet&>(*b.find_element_by_id(id));
        // Checks both directions: a row that must not change fails if its base became a byte
        // pointer.
        EXPECT_EQ(after.base_type() == byte_pointer(), c.converted);
        EXPECT_TRUE(symbolic::eq(after.subset().at(0), c.index));
    }
}

}  // namespace
}  // namespace velk::test_support
