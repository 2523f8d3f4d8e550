/*
 * Checks how codegen::Reference relates to the type it wraps: it keeps the primitive type, is not
 * a symbol, compares its own alignment, and is unequal to the wrapped type itself.
 */
#include <gtest/gtest.h>

#include "types/reference.h"
#include "types/scalar.h"

namespace velk::codegen {
namespace {

using types::PrimitiveType;
using types::Scalar;
using types::StorageType;

TEST(Reference, IsNotASymbolButKeepsTheKind) {
    Scalar i64(PrimitiveType::Int64);
    Reference reference(i64);
    EXPECT_EQ(reference.primitive_type(), PrimitiveType::Int64);
    EXPECT_FALSE(reference.is_symbol());
    // The bare Int64 is a symbol, so the answer above comes from the reference.
    EXPECT_TRUE(Scalar(PrimitiveType::Int64).is_symbol());
}

TEST(Reference, EqualityComparesAlignmentAtEveryReferenceLevel) {
    Scalar f32(PrimitiveType::Float);
    Scalar aligned_f32(StorageType(), 32, "", PrimitiveType::Float);
    // Named, so that wrapping them nests instead of initialising from the temporary.
    const types::IType& aligned_reference = Reference(StorageType(), 8, "", f32);
    // The static type IType selects the wrapping constructor rather than the copy constructor, and
    // binding the temporary to a const reference keeps it alive for the test.
    const types::IType& plain_reference = Reference(f32);
    struct Case {
        std::string label;
        Reference a, b;
        bool equal;
    };
    const Case cases[] = {
        {"alignments 0 and 16", Reference(f32), Reference(StorageType(), 16, "", f32), false},
        {"same alignment, other storage and initializer",
         Reference(StorageType("CPU_Heap"), 16, "x", f32), Reference(StorageType(), 16, "", f32), true},
        {"referenced scalar's alignment ignored", Reference(f32), Reference(aligned_f32), true},
        {"inner reference alignment compared", Reference(aligned_reference), Reference(plain_reference),
         false},
        {"both levels equal", Reference(StorageType(), 4, "", Reference(StorageType(), 8, "", f32)),
         Reference(StorageType(), 4, "", Reference(StorageType(), 8, "", f32)), true},
        {"referenced types differ", Reference(f32), Reference(Scalar(PrimitiveType::Double)), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Both orders are compared, so an asymmetric comparison fails too.
        EXPECT_EQ(c.a == c.b, c.equal);
        EXPECT_EQ(c.b == c.a, c.equal);
    }
}

TEST(Reference, NeverEqualsTheReferencedType) {
    Scalar f32(PrimitiveType::Float);
    Reference reference(f32);
    // The scalar's side of the comparison must notice the other kind as well as the reference's.
    EXPECT_FALSE(reference == f32);
    EXPECT_FALSE(f32 == reference);
}

} // namespace
} // namespace velk::codegen
