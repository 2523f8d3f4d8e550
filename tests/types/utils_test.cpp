/*
 * Checks the helpers that take types apart, measure them, rebuild them and infer what an access
 * reaches. Most tests build small types from Scalar, Pointer, Array, Reference and Structure, then
 * run a table of labelled cases in which SCOPED_TRACE names the failing row. Results are compared
 * in two ways: by printed form or value where only the shape matters, and by address where a
 * helper has to hand back an existing object instead of a copy. The inference tests share a
 * fixture whose function holds the structure definitions, because a Structure type built in a test
 * carries just a name.
 */
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

#include "ir/exceptions.h"
#include "ir/function_fixture.h"
#include "symbolic/core/symcore.h"
#include "symbolic/special_functions.h"
#include "types/array.h"
#include "types/function_type.h"
#include "types/pointer.h"
#include "types/reference.h"
#include "types/scalar.h"
#include "types/structure.h"
#include "types/utils.h"

namespace velk::types {
namespace {

using symbolic::Expression;

const Scalar f32(PrimitiveType::Float);
const Scalar f64(PrimitiveType::Double);
const Scalar i8(PrimitiveType::Int8);

// Pointer -> Array -> Pointer -> Float
const Pointer& nested_pointers() {
    // Static storage keeps the type alive after the return, so callers can hold references into
    // its inner levels and compare their addresses. The temporaries used to build it are gone
    // after this statement, so the test relies on each level keeping its own copy of what it
    // wraps.
    static const Pointer type(Array(Pointer(f32), symbolic::integer(4)));
    return type;
}

TEST(TypeUtils, PeelToInnermostElement) {
    const auto& outer = nested_pointers();
    // This is the Pointer(Float) inside the array, the exact object that peeling one pointer level
    // must return. The cast holds because the pointee of the outer type is built as an Array.
    const auto& inner = static_cast<const Array&>(outer.pointee_type()).element_type();
    Array array_of_pointers(Pointer(i8), symbolic::integer(2));
    Pointer opaque;
    codegen::Reference reference_to_array(Array(f64, symbolic::integer(3)));
    // The cast to IType selects the constructor that takes a pointee. Passing the Pointer directly
    // would pick the copy constructor and give a second opaque pointer instead of a pointer to
    // one.
    Pointer pointer_to_opaque(static_cast<const IType&>(opaque));

    struct Case {
        std::string label;
        const IType& type;
        std::int32_t levels;
        std::string expected;
        const IType* exact;  // when set, the result must be this very object
    };
    // Only pointers use up the level count; arrays and references are peeled for free, which is
    // why 0 still turns a reference to an array of Double into Double. With 1, the outer pointer
    // is followed, the array is peeled, and the inner pointer is returned as it stands. The value
    // -100 follows a pointer only when it is outermost, so the pointer element of an array is left
    // alone.
    const Case cases[] = {
        {"-100 follows the outer pointer only", outer, -100, "Pointer(Scalar(Float))", &inner},
        {"-1 follows every level", outer, -1, "Scalar(Float)", nullptr},
        {"0 stops at the first pointer", outer, 0, "Pointer(Array(Pointer(Scalar(Float))))", &outer},
        {"1 follows one level", outer, 1, "Pointer(Scalar(Float))", &inner},
        {"2 follows two levels", outer, 2, "Scalar(Float)", nullptr},
        {"-100 leaves a pointer below an array", array_of_pointers, -100, "Pointer(Scalar(Int8))", nullptr},
        {"opaque pointer with -1", opaque, -1, "Pointer()", &opaque},
        {"opaque pointer with 5", opaque, 5, "Pointer()", &opaque},
        {"stops at an opaque pointee", pointer_to_opaque, -1, "Pointer()", nullptr},
        {"reference and array peeled with 0", reference_to_array, 0, "Scalar(Double)", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const IType& result = peel_to_innermost_element(c.type, c.levels);
        EXPECT_EQ(result.print(), c.expected);
        if (c.exact) EXPECT_EQ(&result, c.exact);
    }
}

// A negative count (other than -100) would only reach -100 after 99 pointer levels, which no
// type holds: it follows every pointer of the deepest type.
TEST(TypeUtils, NegativeCountsFollowEveryPointerOfTheDeepestType) {
    std::unique_ptr<IType> type = f32.clone();
    while (type->nesting() < max_type_nesting) type = std::make_unique<Pointer>(*type);
    EXPECT_EQ(peel_to_innermost_element(*type, -1).print(), "Scalar(Float)");
}

// One call removes a single layer: a pointer, reference or array gives what it directly holds, a
// structure or scalar gives itself, and an opaque pointer gives null, so callers must check the
// result.
TEST(TypeUtils, PeelToNextElement) {
    Array array(f64, symbolic::integer(3));
    Pointer pointer(f32);
    codegen::Reference reference(i8);
    Structure structure("S");
    EXPECT_EQ(peel_to_next_element(Pointer()), nullptr);
    EXPECT_EQ(peel_to_next_element(pointer), &pointer.pointee_type());
    EXPECT_EQ(peel_to_next_element(reference), &reference.reference_type());
    EXPECT_EQ(peel_to_next_element(array), &array.element_type());
    EXPECT_EQ(peel_to_next_element(structure), &structure);
    EXPECT_EQ(peel_to_next_element(f32), &f32);
}

TEST(TypeUtils, ScalarSizes) {
    // Sizes are in bytes and unpadded: X86_FP80 counts as 10, not 16.
    const std::pair<PrimitiveType, long long> cases[] = {
        {PrimitiveType::Bool, 1},    {PrimitiveType::Int8, 1},    {PrimitiveType::UInt8, 1},
        {PrimitiveType::Int16, 2},   {PrimitiveType::Half, 2},    {PrimitiveType::BFloat, 2},
        {PrimitiveType::Int32, 4},   {PrimitiveType::UInt32, 4},  {PrimitiveType::Float, 4},
        {PrimitiveType::Int64, 8},   {PrimitiveType::Double, 8},  {PrimitiveType::X86_FP80, 10},
        {PrimitiveType::Int128, 16}, {PrimitiveType::UInt128, 16}, {PrimitiveType::FP128, 16},
        {PrimitiveType::PPC_FP128, 16},
    };
    for (const auto& [kind, bytes] : cases) {
        SCOPED_TRACE(primitive_type_to_string(kind));
        auto size = get_type_size(Scalar(kind), false);
        // The assertion ends the test here so that a null size never reaches eq.
        ASSERT_FALSE(size.is_null());
        EXPECT_TRUE(symbolic::eq(size, symbolic::integer(bytes)));
    }
    // Void is a valid kind with no size, so the answer is null, whereas a value that is no valid
    // kind throws.
    EXPECT_TRUE(get_type_size(Scalar(PrimitiveType::Void), true).is_null());
    try {
        get_type_size(Scalar(static_cast<PrimitiveType>(19)), true);
        ADD_FAILURE() << "invalid kind accepted";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "Invalid primitive type");
    }
}

TEST(TypeUtils, CompositeSizes) {
    Expression n = symbolic::symbol("N");
    Function signature(f32, false);
    Array structures(Structure("S"), symbolic::integer(4));
    struct Case {
        // Held as a callable so that the size is computed inside the loop, under the trace of its
        // own row, and so that temporary types live until the call has finished.
        std::string label;
        std::function<Expression()> size;
        Expression expected;  // empty: no size
    };
    // Array sizes multiply through the nesting: 4 arrays of 3 Int32 give 4 * 3 * 4 = 48 bytes, and
    // a symbolic count stays in the product as 8 * N. An element without a size, or a missing
    // count, leaves the whole array without one.
    const Case cases[] = {
        {"typed pointer", [] { return get_type_size(Pointer(f64), false); }, symbolic::integer(8)},
        {"opaque pointer", [] { return get_type_size(Pointer(), false); }, symbolic::integer(8)},
        {"reference", [] { return get_type_size(codegen::Reference(f32), false); }, symbolic::integer(8)},
        {"function", [&] { return get_type_size(signature, false); }, symbolic::integer(8)},
        {"4 arrays of 3 Int32",
         [] { return get_type_size(Array(Array(Scalar(PrimitiveType::Int32), symbolic::integer(3)), symbolic::integer(4)), false); },
         symbolic::integer(48)},
        {"N doubles", [&] { return get_type_size(Array(f64, n), false); },
         symbolic::mul(symbolic::integer(8), n)},
        {"structure without sizeof", [] { return get_type_size(Structure("S"), false); }, Expression()},
        {"array of structures without sizeof", [&] { return get_type_size(structures, false); }, Expression()},
        {"array of Void", [] { return get_type_size(Array(Scalar(PrimitiveType::Void), symbolic::integer(2)), true); },
         Expression()},
        {"array without a count", [] { return get_type_size(Array(f32, Expression()), false); }, Expression()},
        {"contiguous element behind a pointer", [&] { return get_contiguous_element_size(Pointer(Array(f32, n)), false); },
         symbolic::integer(4)},
        {"contiguous element of a pointer below an array",
         [] { return get_contiguous_element_size(Array(Pointer(f64), symbolic::integer(2)), false); },
         symbolic::integer(8)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // A plain eq would not do here, since several rows expect a null expression.
        EXPECT_TRUE(symbolic::null_safe_eq(c.size(), c.expected));
    }
}

TEST(TypeUtils, StructureSizesUseSizeof) {
    Structure s("S");
    // Passing true allows a symbolic sizeof node where a structure has no numeric size; with false
    // the same query gives null.
    auto size = get_type_size(s, true);
    ASSERT_FALSE(size.is_null());
    auto* node = dynamic_cast<const symbolic::SizeOfTypeFunction*>(size.get());
    ASSERT_NE(node, nullptr);
    // The node refers to the caller's own type object, so that type has to outlive the expression.
    EXPECT_EQ(&node->get_type(), &s);

    Array structures(s, symbolic::integer(4));
    auto array_size = get_type_size(structures, true);
    ASSERT_FALSE(array_size.is_null());
    EXPECT_TRUE(symbolic::eq(array_size, symbolic::mul(symbolic::size_of_type(s), symbolic::integer(4))));
}

TEST(TypeUtils, RecombineArrayType) {
    Expression n = symbolic::symbol("N"), m = symbolic::symbol("M");
    Array nest(StorageType("CPU_Heap"), 32, "{}", Array(f32, m), n);

    // Depth counts the array levels to keep. Depth 1 keeps the N dimension and replaces everything
    // below it, the M array included, with the new element type.
    auto depth1 = recombine_array_type(nest, 1, f64);
    ASSERT_EQ(depth1->type_id(), TypeID::Array);
    const auto& outer = static_cast<const Array&>(*depth1);
    // This equality holds against an array built without storage, alignment or initializer, so
    // those three need checks of their own to show that they were carried over.
    EXPECT_TRUE(outer == Array(f64, n));
    EXPECT_EQ(outer.storage_type().value(), "CPU_Heap");
    EXPECT_EQ(outer.alignment(), 32u);
    EXPECT_EQ(outer.initializer(), "{}");

    EXPECT_TRUE(*recombine_array_type(nest, 2, f64) == Array(Array(f64, m), n));
    // At depth 0 the given type is not taken apart at all, so even a structure is accepted and the
    // new element type comes back.
    EXPECT_TRUE(*recombine_array_type(Structure("S"), 0, f64) == f64);
    try {
        // Two levels use up both arrays, and the third meets the Float, which is not an array.
        recombine_array_type(nest, 3, f64);
        ADD_FAILURE() << "recombined below the innermost array";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "construct_type: Non array types are not supported yet!");
    }
}

class InferType : public ::testing::Test {
protected:
    // Runs before each test of the fixture. Pair mixes Int32 and Double, while Vec4 has four Float
    // members, a difference that decides whether a symbolic member index can be resolved.
    void SetUp() override {
        auto& pair = function.add_structure("Pair");
        pair.add_member(Scalar(PrimitiveType::Int32));
        pair.add_member(f64);
        auto& vec = function.add_structure("Vec4");
        for (int i = 0; i < 4; ++i) vec.add_member(f32);
    }
    test_support::TestFunction function;
};

TEST_F(InferType, ReachedTypes) {
    Expression i = symbolic::symbol("i"), zero = symbolic::integer(0);
    Pointer pointer_to_float(f32);
    Pointer opaque;
    Array matrix(Array(f64, symbolic::integer(3)), symbolic::integer(3));
    Structure pair("Pair"), vec("Vec4");
    Pointer pointer_to_pair(pair);
    struct Case {
        std::string label;
        const IType& type;
        symbolic::Subset subset;
        std::string expected;
    };
    // Indices are used from left to right, one per level. For the pointer to Pair, i steps through
    // the pointer and 0 then selects the Int32 member. A symbolic index into Vec4 gives Float
    // whichever member it means.
    const Case cases[] = {
        {"empty subset of an opaque pointer", opaque, {}, "Pointer()"},
        {"pointer to float, one index", pointer_to_float, {i}, "Scalar(Float)"},
        {"matrix, one index", matrix, {i}, "Array(Scalar(Double))"},
        {"matrix, two indices", matrix, {i, i}, "Scalar(Double)"},
        {"structure member 1", pair, {symbolic::integer(1)}, "Scalar(Double)"},
        {"vector with a symbolic index", vec, {i}, "Scalar(Float)"},
        {"pointer to structure member 0", pointer_to_pair, {i, zero}, "Scalar(Int32)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(infer_type(function, c.type, c.subset).print(), c.expected);
    }
    // The results are references to existing objects: an empty subset returns the argument itself,
    // and a member access returns the member type stored in the function's definition. Neither may
    // be used after its owner is gone.
    EXPECT_EQ(&infer_type(function, opaque, {}), &opaque);
    EXPECT_EQ(&infer_type(function, pair, {symbolic::integer(1)}),
              &function.structure("Pair").member_type(symcore::integer(1)));
}

TEST_F(InferType, Refusals) {
    Expression i = symbolic::symbol("i");
    Pointer pointer_to_float(f32);
    Array array_of_pointers(Pointer(f32), symbolic::integer(2));
    Pointer opaque;
    Structure pair("Pair"), missing("Missing");
    codegen::Reference reference(Array(f32, symbolic::integer(2)));
    Function signature(f32, false);
    struct Case {
        std::string label;
        const IType& type;
        symbolic::Subset subset;
        std::string message;
    };
    // A pointer is stepped through only at the outermost level. In the array of pointers the first
    // i selects an element, and the second would have to follow that pointer into other memory.
    // References are refused here, although the peeling helpers go through them.
    const Case invalid[] = {
        {"opaque pointer", opaque, {i}, "Opaque pointer with non-empty subset"},
        {"index below a scalar", pointer_to_float, {i, i}, "Scalar type must have no subset"},
        {"pointer below an array", array_of_pointers, {i, i}, "Subset references non-contiguous memory"},
        {"reference", reference, {i}, "Type inference failed because of unknown type"},
        {"function type", signature, {i}, "Type inference failed because of unknown type"},
        {"unknown structure", missing, {i}, "Structure: Missing not found"},
    };
    for (const auto& c : invalid) {
        SCOPED_TRACE(c.label);
        try {
            infer_type(function, c.type, c.subset);
            ADD_FAILURE() << "no error";
        } catch (const InvalidVELKException& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
    // infer_type_internal does not step through an outermost pointer.
    try {
        // The same type and index give Float through infer_type, so a caller of the internal
        // function has to remove the outer pointer first.
        infer_type_internal(function, pointer_to_float, {i});
        ADD_FAILURE() << "no error";
    } catch (const InvalidVELKException& e) {
        EXPECT_STREQ(e.what(), "Subset references non-contiguous memory");
    }

    // Pair needs a constant integer to choose between its differing members, so both a symbol and
    // a null expression fail in the cast to an integer.
    for (const Expression& index : {i, Expression()}) {
        try {
            infer_type(function, pair, {index});
            ADD_FAILURE() << "non-integer member index accepted";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "rcp_dynamic_cast: cannot convert.");
        }
    }
    // Pair has members 0 and 1, which makes 2 the first index past the end.
    EXPECT_THROW(infer_type(function, pair, {symbolic::integer(2)}), std::out_of_range);
}

} // namespace
} // namespace velk::types
