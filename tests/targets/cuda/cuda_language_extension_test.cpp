/*
 * Checks how the CUDA language extension spells types, zeros, declarations, casts, subsets,
 * expressions and access nodes. Each test builds the fixture, asks the extension for a piece of
 * text and compares it with a literal, with the shared table of C type names, or with the output
 * of the plain C++ extension. What sets CUDA apart here is mainly the memory-space qualifiers in
 * declarations and the CUDART zero macros.
 */
#include "targets/cuda/cuda_language_extension.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codegen/language_extensions/spelling_tables.h"
#include "support/expect_error.h"

namespace velk::test_support {
namespace {

// The base is constructed first, so its function is ready when the extension is built from it.
struct CUDASpelling : SpellingFixture {
    codegen::CUDALanguageExtension cuda{function, ""};
};

TEST(CUDALanguageExtension, TypesAndZerosAreThoseOfPlainC) {
    CUDASpelling f;
    EXPECT_EQ(f.cuda.language(), "CUDA");
    // The rows come from a table shared with other spelling tests, so a changed name there is
    // expected of CUDA too.
    for (const auto& row : primitive_rows()) {
        EXPECT_EQ(f.cuda.primitive_type(row.type), row.c) << types::primitive_type_to_string(row.type);
    }
    // 19 is cast to the enum without naming a type the extension knows, which takes the path for
    // unknown values.
    EXPECT_EQ(error_of([&] { f.cuda.primitive_type(static_cast<PrimitiveType>(19)); }),
              "Unknown primitive type");

    // The literal's suffix follows the type: "0ll" for Int64, "0u" for UInt8 and UInt32, but a
    // bare "0" for UInt128. The two 16-bit floats use macros, as they have no plain literal.
    const std::vector<std::pair<PrimitiveType, std::string>> zeros = {
        {PrimitiveType::Bool, "false"},    {PrimitiveType::Int64, "0ll"},
        {PrimitiveType::UInt8, "0u"},      {PrimitiveType::UInt32, "0u"},
        {PrimitiveType::UInt128, "0"},     {PrimitiveType::Half, "CUDART_ZERO_FP16"},
        {PrimitiveType::BFloat, "CUDART_ZERO_BF16"}, {PrimitiveType::Float, "0.0f"},
        {PrimitiveType::FP128, "0.0"},     {PrimitiveType::PPC_FP128, "0.0"},
        {PrimitiveType::X86_FP80, "0.0l"},
    };
    for (const auto& [type, literal] : zeros) {
        EXPECT_EQ(f.cuda.zero(type), literal) << types::primitive_type_to_string(type);
    }
    expect_invalid([&] { f.cuda.zero(PrimitiveType::Void); }, "No zero for void type possible");
}

// The memory spaces: "__shared__" wherever a scalar, array or structure type begins,
// "__constant__" for scalars and structures only; alignment and initializer of the outermost
// type alone.
TEST(CUDALanguageExtension, Declarations) {
    CUDASpelling f;
    // Works on a clone, so the storage is set on a type of its own and the type passed in stays as
    // it was.
    const auto stored = [](const std::string& storage, const TypePtr& type) -> TypePtr {
        auto copy = std::shared_ptr<types::IType>(type->clone());
        copy->storage_type(types::StorageType(storage));
        return copy;
    };
    // Carries an alignment of 16 and an initializer, which show up in the text because its row
    // sets flags.
    const auto aligned = std::make_shared<types::Scalar>(types::StorageType(), 16, "0.0",
                                                         PrimitiveType::Double);
    struct Row {
        std::string name;
        TypePtr type;
        bool flags;
        std::string text;
    };
    // The two "buf" rows differ in the storage alone: the shared array gets its qualifier, the
    // constant one none. In the "p" row the parentheses keep it a pointer to an array; without
    // them it would read as an array of pointers.
    const std::vector<Row> rows = {
        {"x", aligned, true, "double x __attribute__((aligned(16))) = 0.0"},
        // n is an Int32, read widened; m names nothing.
        {"a", array_of(array_of(f64_type(), s("m")), s("n")), false,
         "double a[((long long) n)][m]"},
        {"buf", stored("NV_Shared", array_of(f32_type(), 256)), false, "__shared__ float buf[256]"},
        {"buf", stored("NV_Constant", array_of(f32_type(), 256)), false, "float buf[256]"},
        {"c", stored("NV_Constant", i32_type()), false, "__constant__ int c"},
        {"t", stored("NV_Shared", f32_type()), false, "__shared__ float t"},
        {"t", stored("CPU_Stack", f32_type()), false, "float t"},
        {"s", stored("NV_Shared", structure_type("Point")), false, "__shared__ Point s"},
        {"p", pointer_to(array_of(f64_type(), s("n"))), false, "double (*p)[((long long) n)]"},
        {"r", reference_to(f64_type()), false, "double &r"},
        {"v", opaque_pointer(), false, "void* v"},
        {"i", i64_type(), false, "long long i"},
        {"f", pointer_to(function_type(f64_type(), {i32_type(), pointer_to(f32_type())})), false,
         "double (*f)(int , float *)"},
        {"f", function_type(scalar_type(PrimitiveType::Void), {}, true), false, "void f(...)"},
    };
    for (const Row& row : rows) {
        // One flag drives both switches, so alignment and initializer are asked for together or
        // not at all.
        EXPECT_EQ(f.cuda.declaration(row.name, *row.type, row.flags, row.flags), row.text);
    }
    EXPECT_EQ(f.cuda.type_cast("p", *pointer_to(f64_type())), "reinterpret_cast<double *>(p)");
    // A scalar is spelled with a space where a name would stand, hence "float >"; a pointer ends
    // at its star.
    EXPECT_EQ(f.cuda.type_cast("v", *f32_type()), "reinterpret_cast<float >(v)");
    // The first index steps through the pointer, the second picks a structure member: 0 and 1 give
    // "[0].member_1".
    EXPECT_EQ(f.cuda.subset(*pointer_to(structure_type("Point")), {num(0), num(1)}),
              "[0].member_1");
    EXPECT_EQ(error_of([&] { f.cuda.subset(*reference_to(f64_type()), {num(0)}); }),
              "Invalid subset type");
}

// The thread indices are plain names; an external is named without the prefix.
TEST(CUDALanguageExtension, ExpressionsAndAccessNodes) {
    CUDASpelling f;
    // Compared with the C++ extension's output, so this holds whatever form the sum takes; the
    // next check pins the actual name for one index.
    EXPECT_EQ(f.cuda.expression(symbolic::add(symbolic::threadIdx_x(),
                                              symbolic::mul(symbolic::blockIdx_x(),
                                                            symbolic::blockDim_x()))),
              f.cpp.expression(symbolic::add(symbolic::threadIdx_x(),
                                             symbolic::mul(symbolic::blockIdx_x(),
                                                           symbolic::blockDim_x()))));
    EXPECT_NE(f.cuda.expression(symbolic::threadIdx_y()).find("threadIdx.y"), std::string::npos);

    codegen::CUDALanguageExtension prefixed(f.function, "p_");
    // The external is accessed through its address, hence the ampersand.
    EXPECT_EQ(prefixed.access_node(f.access("g")), "(&g)");
    EXPECT_EQ(prefixed.access_node(f.access("x")), "x");
    // A constant is written as its own text, except that the null pointer symbol becomes the C++
    // keyword.
    EXPECT_EQ(f.cuda.access_node(f.constant("3.5", *f64_type())), "3.5");
    EXPECT_EQ(f.cuda.access_node(
                  f.constant(symbolic::__nullptr__()->get_name(), *opaque_pointer())),
              "nullptr");
}

}  // namespace
}  // namespace velk::test_support
