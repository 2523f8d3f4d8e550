/*
 * Supplies short builders for types and symbols, a fixture with a known set of containers, and
 * tables that pair an input with the C++ and C text expected for it. The rows hold only data: a
 * test passes the input to the extensions of a SpellingFixture and compares the result with the
 * row. Names in the rows therefore depend on the fixture, since the kind and type of a container
 * decide how its name is written. Flags and empty texts in some rows mark what can be compiled or
 * compared.
 */
#pragma once

// The spelling cases shared by the text tests and by the test that compiles every text.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "codegen/language_extensions/c_language_extension.h"
#include "codegen/language_extensions/cpp_language_extension.h"
#include "ir/data_flow/data_flow_fixture.h"
#include "symbolic/special_functions.h"
#include "types/array.h"
#include "types/function_type.h"
#include "types/reference.h"
#include "types/structure.h"

namespace velk::test_support {

using types::PrimitiveType;
using TypePtr = std::shared_ptr<const types::IType>;

inline TypePtr scalar_type(PrimitiveType p) { return std::make_shared<types::Scalar>(p); }
inline TypePtr pointer_to(const TypePtr& t) { return std::make_shared<types::Pointer>(*t); }
inline TypePtr opaque_pointer() { return std::make_shared<types::Pointer>(); }
// The count belongs to the new outer dimension, so nested calls read from the inside out:
// array_of(array_of(i32_type(), 4), 2) is declared as int32_t ra[2][4], with the 2 of the last
// call first.
inline TypePtr array_of(const TypePtr& t, const symbolic::Expression& count) {
    return std::make_shared<types::Array>(*t, count);
}
inline TypePtr array_of(const TypePtr& t, std::int64_t count) {
    return array_of(t, symbolic::integer(count));
}
inline TypePtr reference_to(const TypePtr& t) { return std::make_shared<codegen::Reference>(*t); }
// Carries just the name. Members come from the structure registered under that name in the
// function, so indexing into an unregistered one throws.
inline TypePtr structure_type(const std::string& name) {
    return std::make_shared<types::Structure>(name);
}
// Parameters are added in the order of the vector, which is also their order in the declared text.
inline TypePtr function_type(const TypePtr& ret, const std::vector<TypePtr>& params,
                             bool var_arg = false) {
    auto f = std::make_shared<types::Function>(*ret, var_arg);
    for (const auto& p : params) f->add_param(*p);
    return f;
}
inline TypePtr i32_type() { return scalar_type(PrimitiveType::Int32); }
inline TypePtr i64_type() { return scalar_type(PrimitiveType::Int64); }
inline TypePtr f32_type() { return scalar_type(PrimitiveType::Float); }
inline TypePtr f64_type() { return scalar_type(PrimitiveType::Double); }

inline symbolic::Expression s(const std::string& name) { return symbolic::symbol(name); }
inline symbolic::Expression num(std::int64_t v) { return symbolic::integer(v); }

// Containers p (pointer to double), arr (array of 8 doubles), n (int32), x, y (double),
// s (structure Point: double, float[4]); externals g (double) and q (pointer to double).
struct SpellingFixture : DataFlowFixture {
    // Both extensions are built on the function of the base class, which is constructed before
    // these members. The containers are added later, in the constructor body, and the rows expect
    // them to be found, so the extensions must see the function as it is when they print.
    codegen::CPPLanguageExtension cpp{function, ""};
    codegen::CLanguageExtension c{function, ""};

    SpellingFixture() {
        function.add_transient("arr", *array_of(f64_type(), 8));
        function.add_external("g", *f64_type(), LinkageType_External);
        function.add_external("q", *pointer_to(f64_type()), LinkageType_External);
        // The order of the add_member calls gives the member numbers: the double is member_0 and
        // the float[4] is member_1. Subset rows such as ".member_1[k]" rely on this, because only
        // member_1 can take a further index.
        auto& point = function.add_structure("Point");
        point.add_member(*f64_type());
        point.add_member(*array_of(f32_type(), 4));
        function.add_transient("s", types::Structure("Point"));
    }
};

struct PrimitiveRow {
    PrimitiveType type;
    std::string cpp, c;
};

// C++ uses the fixed-width names and C the built-in types. Int8 needs the word signed in C,
// because the signedness of plain char is left to the implementation. FP128 and PPC_FP128 share
// one spelling, so a text does not always lead back to a single PrimitiveType.
inline std::vector<PrimitiveRow> primitive_rows() {
    return {
        {PrimitiveType::Void, "void", "void"},
        {PrimitiveType::Bool, "bool", "bool"},
        {PrimitiveType::Int8, "int8_t", "signed char"},
        {PrimitiveType::Int16, "int16_t", "short"},
        {PrimitiveType::Int32, "int32_t", "int"},
        {PrimitiveType::Int64, "int64_t", "long long"},
        {PrimitiveType::Int128, "__int128", "__int128"},
        {PrimitiveType::UInt8, "uint8_t", "unsigned char"},
        {PrimitiveType::UInt16, "uint16_t", "unsigned short"},
        {PrimitiveType::UInt32, "uint32_t", "unsigned int"},
        {PrimitiveType::UInt64, "uint64_t", "unsigned long long"},
        {PrimitiveType::UInt128, "unsigned __int128", "unsigned __int128"},
        {PrimitiveType::Half, "__fp16", "__fp16"},
        {PrimitiveType::BFloat, "__bf16", "__bf16"},
        {PrimitiveType::Float, "float", "float"},
        {PrimitiveType::Double, "double", "double"},
        {PrimitiveType::X86_FP80, "long double", "long double"},
        {PrimitiveType::FP128, "__float128", "__float128"},
        {PrimitiveType::PPC_FP128, "__float128", "__float128"},
    };
}

// The two flags go to declaration() unchanged. The type may carry an alignment and an initializer,
// but they appear only when asked for: the same aligned double gives "double a", "double a = 0.0"
// or the form with both.
struct DeclarationRow {
    std::string name;
    TypePtr type;
    bool use_initializer, use_alignment;
    std::string cpp, c;
};

// Tests how declarators nest. [] and () bind tighter than * and &, so a pointer or reference to an
// array or function needs parentheses: a pointer to int32_t[4] is "(*q)[4]", whereas "*ap[4]" is
// an array of four pointers. A second pointer level stays inside the same parentheses, as in
// "(**p)[4]".
inline std::vector<DeclarationRow> declaration_rows() {
    using types::StorageType;
    auto aligned_double = std::make_shared<types::Scalar>(StorageType(), 64, "0.0",
                                                          PrimitiveType::Double);
    // The element has an alignment and initializer of its own to show that the outer type decides:
    // the array row expects aligned(32), and neither the 16 nor the "1.0" of the element appears.
    auto inner = std::make_shared<types::Scalar>(StorageType(), 16, "1.0", PrimitiveType::Double);
    auto aligned_array =
        std::make_shared<types::Array>(StorageType(), 32, "", *inner, symbolic::integer(8));
    auto u8 = scalar_type(PrimitiveType::UInt8);
    // The variadic function without parameters differs by language: C++ accepts "(...)", but C
    // before C23 wants a named parameter ahead of the dots, so C gets "()". With one parameter
    // both write "(double , ...)". The space after double is what remains of an unnamed
    // declaration, as in the row that expects "float ".
    return {
        {"x", i32_type(), false, false, "int32_t x", "int x"},
        {"u", u8, false, false, "uint8_t u", "unsigned char u"},
        // n is an Int32, read widened; m names nothing.
        {"b", array_of(array_of(f32_type(), s("m")), s("n")), false, false,
         "float b[((long long) n)][m]", "float b[((long long) n)][m]"},
        {"p", pointer_to(pointer_to(f64_type())), false, false, "double **p", "double **p"},
        {"q", pointer_to(array_of(i32_type(), 4)), false, false, "int32_t (*q)[4]", "int (*q)[4]"},
        {"p", pointer_to(pointer_to(array_of(i32_type(), 4))), false, false, "int32_t (**p)[4]",
         "int (**p)[4]"},
        {"ap", array_of(pointer_to(f64_type()), 4), false, false, "double *ap[4]", "double *ap[4]"},
        {"f", pointer_to(function_type(i32_type(), {f64_type()})), false, false, "int32_t (*f)(double )",
         "int (*f)(double )"},
        {"h", function_type(pointer_to(f64_type()), {i64_type(), pointer_to(f32_type())}), false, false,
         "double *h(int64_t , float *)", "double *h(long long , float *)"},
        {"fv", function_type(i32_type(), {}, true), false, false, "int32_t fv(...)", "int fv()"},
        {"fd", function_type(i32_type(), {f64_type()}, true), false, false,
         "int32_t fd(double , ...)", "int fd(double , ...)"},
        {"v", opaque_pointer(), false, false, "void* v", "void* v"},
        {"r", reference_to(f64_type()), false, false, "double &r", "double &r"},
        {"ra", reference_to(array_of(array_of(i32_type(), 4), 2)), false, false,
         "int32_t (&ra)[2][4]", "int (&ra)[2][4]"},
        {"rf", reference_to(function_type(i32_type(), {f64_type()})), false, false,
         "int32_t (&rf)(double )", "int (&rf)(double )"},
        {"pt", structure_type("Point"), false, false, "Point pt", "Point pt"},
        {"pp", pointer_to(structure_type("Point")), false, false, "Point *pp", "Point *pp"},
        {"", f32_type(), false, false, "float ", "float "},
        {"a", aligned_double, true, true, "double a __attribute__((aligned(64))) = 0.0",
         "double a __attribute__((aligned(64))) = 0.0"},
        {"a", aligned_double, false, false, "double a", "double a"},
        {"a", aligned_double, true, false, "double a = 0.0", "double a = 0.0"},
        {"a", aligned_array, true, true, "double a[8] __attribute__((aligned(32)))",
         "double a[8] __attribute__((aligned(32)))"},
    };
}

struct CastRow {
    std::string value;
    TypePtr type;
    std::string cpp, c;
    // reinterpret_cast converts pointers, not one arithmetic type into another.
    bool compiles_as_cpp;
};

// The target type is spelled like a declaration without a name, which explains the space in
// "(float ) x" and the bare "(*)" in "int32_t (*)[4]". The values are names of fixture containers,
// so that the pointer rows can also be compiled.
inline std::vector<CastRow> cast_rows() {
    return {
        {"x", f32_type(), "reinterpret_cast<float >(x)", "(float ) x", false},
        {"n", i32_type(), "reinterpret_cast<int32_t >(n)", "(int ) n", false},
        {"p", pointer_to(f64_type()), "reinterpret_cast<double *>(p)", "(double *) p", true},
        {"p", pointer_to(array_of(i32_type(), 4)), "reinterpret_cast<int32_t (*)[4]>(p)",
         "(int (*)[4]) p", true},
        {"p", opaque_pointer(), "reinterpret_cast<void* >(p)", "(void* ) p", true},
    };
}

struct SubsetRow {
    TypePtr type;
    symbolic::Subset indices;
    std::string text;
    // Whether a container of the type indexed this way is valid code.
    bool compiles = true;
};

// Indices are used up from left to right while the type is unwrapped. A pointer or array takes one
// as "[i]", a structure takes one as a member name. For Point with {1, k}, the 1 gives
// ".member_1", whose type float[4] then takes k as "[k]". A scalar ends the walk, so an index left
// over for f64_type() adds no text. References, functions and opaque pointers are accepted here
// only with no index; SubsetFailures covers them with one.
inline std::vector<SubsetRow> subset_rows() {
    return {
        {pointer_to(array_of(f64_type(), s("n"))), {s("i"), s("j")}, "[i][j]"},
        {array_of(array_of(f64_type(), 4), 8), {s("i"), s("j")}, "[i][j]"},
        {array_of(array_of(f64_type(), 4), 8), {s("i")}, "[i]"},
        {pointer_to(pointer_to(f64_type())), {s("i"), symbolic::add(s("j"), num(1))}, "[i][1 + j]"},
        {structure_type("Point"), {num(1), s("k")}, ".member_1[k]"},
        {structure_type("Point"), {s("i")}, ".member_i", false},
        // A member is named: the Int32 n stands bare, where its reads are widened.
        {structure_type("Point"), {s("n")}, ".member_n", false},
        {pointer_to(structure_type("Point")), {s("i"), num(0)}, "[i].member_0"},
        {f64_type(), {s("i")}, ""},
        {f64_type(), {}, ""},
        {opaque_pointer(), {}, ""},
        {reference_to(f64_type()), {}, ""},
        {function_type(i32_type(), {}), {}, "", false},
    };
}

struct ExpressionRow {
    std::string label;
    symbolic::Expression expression;
    // Empty when the text depends on the core's order of terms: compiled, never compared.
    std::string cpp, c;
    // Keeps the type a sizeof node borrows alive.
    TypePtr type = nullptr;
};

// LessThan means "less or equal" here, as the "<=" rows show; the strict form is StrictLessThan. A
// kind without a case of its own also yields StrictLessThan, so add a case before passing a new
// one.
inline symbolic::Expression relation(symcore::TypeID kind, const symbolic::Expression& a,
                                     const symbolic::Expression& b) {
    // Built directly, so the sides keep the order given here.
    switch (kind) {
    case symcore::TypeID::Equality: return symcore::make_rcp<const symcore::Equality>(a, b);
    case symcore::TypeID::Unequality: return symcore::make_rcp<const symcore::Unequality>(a, b);
    case symcore::TypeID::LessThan: return symcore::make_rcp<const symcore::LessThan>(a, b);
    default: return symcore::make_rcp<const symcore::StrictLessThan>(a, b);
    }
}

// Not takes a Boolean, while relation() returns a general expression. The cast is static, so e
// must already be a Boolean.
inline symbolic::Condition as_condition(const symbolic::Expression& e) {
    return symcore::rcp_static_cast<const symcore::Boolean>(e);
}

// A symbol is written according to its container. A free symbol or a double stays bare, an
// external becomes its address, and a pointer container becomes a uintptr_t. That makes offsets
// count bytes: p + 8 moves by 8, while the same sum on a double* would move by 8 elements, or 64
// bytes with an 8-byte double. The Int32 n is widened so that arithmetic is done in 64 bits: with
// n = 100000, n*n is 10000000000, which does not fit a 32-bit int.
inline std::vector<ExpressionRow> expression_rows() {
    namespace sy = symbolic;
    using symcore::TypeID;
    auto x = s("x"), y = s("y"), i = s("i"), n = s("n");
    // Shared by the plain, negated and factor rows. The negations are expected as "!(i < n)"
    // around the original text, not turned into the opposite relation, and a relation used as a
    // factor gets parentheses because * binds tighter than <.
    auto lt = relation(TypeID::StrictLessThan, i, n);
    auto le = relation(TypeID::LessThan, i, n);
    // Named variables let the same object go into size_of_type and into the row's type field. A
    // temporary would be gone before the expression is printed.
    auto point = structure_type("Point");
    auto double_ptr = pointer_to(f64_type());
    auto int_array = array_of(i32_type(), 4);
    // n is an Int32: read widened to long long (i is an Int64 and stays bare).
    const std::string wn = "((long long) n)";
    // The exponent selects the form: 2 multiplies the operand by itself, 1/2 and 1/3 become sqrt
    // and cbrt, and others call __tovan_sym_pow. In a product a negative exponent moves below the
    // bar with its sign flipped, so y*x^-3 is y/__tovan_sym_pow(x, 3), but x^-3 alone keeps the
    // -3. Rationals are written with decimal points because 1/2 is 0 in integer division.
    // trunc_i32 goes through unsigned int, which keeps the low 32 bits: 4294967301 becomes 5.
    return {
        {"integer", num(42), "42", "42"},
        // C has no literal for the smallest Int64, neither alone nor as a coefficient.
        {"smallest Int64", num(INT64_MIN), "(-9223372036854775807 - 1)",
         "(-9223372036854775807 - 1)"},
        {"smallest Int64 in a sum", sy::add(n, num(INT64_MIN)),
         "(-9223372036854775807 - 1) + " + wn, "(-9223372036854775807 - 1) + " + wn},
        {"smallest Int64 as a coefficient in a sum", sy::add(n, sy::mul(num(INT64_MIN), i)), "",
         ""},
        {"smallest Int64 as a coefficient", sy::mul(num(INT64_MIN), i),
         "(-9223372036854775807 - 1)*i", "(-9223372036854775807 - 1)*i"},
        {"square", sy::pow(x, num(2)), "((x) * (x))", "((x) * (x))"},
        {"cube", sy::pow(x, num(3)), "__tovan_sym_pow(x, 3)", "__tovan_sym_pow(x, 3)"},
        {"square root", sy::pow(x, symcore::rational(1, 2)), "sqrt(x)", "sqrt(x)"},
        {"cube root", sy::pow(x, symcore::rational(1, 3)), "cbrt(x)", "cbrt(x)"},
        {"symbolic power", sy::pow(x, y), "__tovan_sym_pow(x, y)", "__tovan_sym_pow(x, y)"},
        {"rational power", sy::pow(x, symcore::rational(2, 3)), "__tovan_sym_pow(x, 2.0/3.0)",
         "__tovan_sym_pow(x, 2.0/3.0)"},
        {"square in a product", sy::mul(num(2), sy::pow(x, num(2))), "2*((x) * (x))", "2*((x) * (x))"},
        {"square below the bar", symcore::div(x, sy::pow(y, num(2))), "x/((y) * (y))",
         "x/((y) * (y))"},
        {"cube below the bar", sy::mul(y, sy::pow(x, num(-3))), "y/__tovan_sym_pow(x, 3)",
         "y/__tovan_sym_pow(x, 3)"},
        {"square root below the bar", sy::mul(y, sy::pow(x, symcore::rational(-1, 2))),
         "y/sqrt(x)", "y/sqrt(x)"},
        {"negative power", sy::pow(x, num(-3)), "__tovan_sym_pow(x, -3)",
         "__tovan_sym_pow(x, -3)"},
        {"rational coefficient", sy::mul(symcore::rational(1, 2), n), "(1.0/2.0)*" + wn,
         "(1.0/2.0)*" + wn},
        {"constant term first", sy::add(n, num(1)), "1 + " + wn, "1 + " + wn},
        {"negation", symcore::neg(n), "-" + wn, "-" + wn},
        {"sum of products", sy::add(sy::mul(num(2), x), sy::mul(y, n)), "", ""},
        {"product of a sum", sy::mul(num(2), sy::add(x, y)), "", ""},
        {"quotient", symcore::div(sy::add(x, y), sy::mul(n, s("m"))), "", ""},
        {"min of two", sy::min(n, num(0)), "", ""},
        {"max of three", symcore::max({s("a"), s("b"), s("c")}), "", ""},
        {"double", symcore::real_double(0.1), "0.1", "0.1"},
        {"double third", symcore::real_double(1.0 / 3.0), "0.3333333333333333",
         "0.3333333333333333"},
        {"double large", symcore::real_double(1e20), "1e+20", "1e+20"},
        {"whole double", symcore::real_double(1.0), "1.0", "1.0"},
        {"infinity", symcore::infinity(), "INFINITY", "INFINITY"},
        {"negative infinity", symcore::negative_infinity(), "-INFINITY", "-INFINITY"},
        {"not a number", symcore::not_a_number(), "NAN", "NAN"},
        {"true", sy::__true__(), "true", "true"},
        {"false", sy::__false__(), "false", "false"},
        {"less", lt, "i < " + wn, "i < " + wn},
        {"less or equal", le, "i <= " + wn, "i <= " + wn},
        {"equality", relation(TypeID::Equality, s("a"), s("b")), "(a == b)", "(a == b)"},
        {"unequality", relation(TypeID::Unequality, s("a"), s("b")), "(a != b)", "(a != b)"},
        {"not less", symcore::make_rcp<const symcore::Not>(as_condition(lt)),
         "(!(i < " + wn + "))", "(!(i < " + wn + "))"},
        {"not less or equal", symcore::make_rcp<const symcore::Not>(as_condition(le)),
         "(!(i <= " + wn + "))", "(!(i <= " + wn + "))"},
        {"not equal", symcore::make_rcp<const symcore::Not>(
                          as_condition(relation(TypeID::Equality, s("a"), s("b")))),
         "(!(a == b))", "(!(a == b))"},
        {"relation as a factor", sy::mul(num(3), lt), "3*(i < " + wn + ")",
         "3*(i < " + wn + ")"},
        {"conjunction", sy::And(sy::Lt(i, n), sy::Le(s("j"), s("m"))), "", ""},
        {"disjunction", sy::Or(sy::Eq(i, num(0)), sy::Not(sy::And(sy::Lt(i, n), sy::Lt(s("j"), s("m"))))), "", ""},
        {"idiv", sy::div(i, num(4)), "((i) / (4))", "((i) / (4))"},
        {"imod", symcore::function_symbol("imod", {i, num(-4)}), "((i) % (-4))", "((i) % (-4))"},
        {"iabs", sy::abs(n), "((" + wn + ") < 0 ? -(" + wn + ") : (" + wn + "))",
         "((" + wn + ") < 0 ? -(" + wn + ") : (" + wn + "))"},
        // Read back as a 64-bit value, as every integer is.
        {"trunc_i32", sy::trunc_i32(n),
         "((long long) ((int) ((unsigned int) ((unsigned long long) (" + wn + ")))))",
         "((long long) ((int) ((unsigned int) ((unsigned long long) (" + wn + ")))))"},
        {"zext_i64", sy::zext_i64(n), "((long long) ((unsigned long long) (" + wn + ")))",
         "((long long) ((unsigned long long) (" + wn + ")))"},
        // size_t is unsigned: a difference below zero would wrap.
        {"sizeof structure", sy::size_of_type(*point), "((long long) sizeof(Point ))",
         "((long long) sizeof(Point ))", point},
        {"sizeof pointer", sy::size_of_type(*double_ptr), "((long long) sizeof(double *))",
         "((long long) sizeof(double *))",
         double_ptr},
        {"sizeof array", sy::size_of_type(*int_array), "((long long) sizeof(int32_t [4]))",
         "((long long) sizeof(int [4]))",
         int_array},
        {"malloc_usable_size", sy::malloc_usable_size(sy::symbol("p")),
         "((long long) malloc_usable_size(p))", "((long long) malloc_usable_size(p))"},
        {"ceiling", symcore::ceiling(x), "ceil(x)", "ceil(x)"},
        {"absolute value", symcore::abs(x), "fabs(x)", "fabs(x)"},
        // Of an integer: an integer of the operand's own width, good as an index or for "%".
        {"absolute value of an integer", symcore::abs(sy::add(i, num(1))),
         "((1 + i) < 0 ? -(1 + i) : (1 + i))", "((1 + i) < 0 ? -(1 + i) : (1 + i))"},
        {"remainder of an absolute value", symcore::function_symbol("imod", {symcore::abs(n), num(-2)}),
         "((((" + wn + ") < 0 ? -(" + wn + ") : (" + wn + "))) % (-2))",
         "((((" + wn + ") < 0 ? -(" + wn + ") : (" + wn + "))) % (-2))"},
        {"null", sy::__nullptr__(), "(reinterpret_cast<uintptr_t>(nullptr))", "((uintptr_t) NULL)"},
        {"external", s("g"), "(reinterpret_cast<uintptr_t>(&g))", "((uintptr_t) (&g))"},
        {"external pointer", s("q"), "(reinterpret_cast<uintptr_t>(&q))", "((uintptr_t) (&q))"},
        {"pointer container", s("p"), "(reinterpret_cast<uintptr_t>(p))", "((uintptr_t) p)"},
        {"array container", s("arr"), "arr", "arr"},
        {"scalar container", n, wn, wn},
        {"structure container", s("s"), "s", "s"},
        {"free symbol", s("k"), "k", "k"},
        {"pointer offset", sy::add(s("p"), num(8)), "8 + (reinterpret_cast<uintptr_t>(p))",
         "8 + ((uintptr_t) p)"},
    };
}

// One tasklet code with its right-hand side in each language. A text mentions just the inputs that
// its code uses: one for assign, three for fp_fma.
struct TaskletRow {
    data_flow::TaskletCode code;
    std::string cpp, c;
};

// Inputs _in1, _in2, _in3.
inline std::vector<TaskletRow> tasklet_rows() {
    using namespace data_flow;
    // Comparing with a NaN is false for ==, <, <=, > and >=, so the ordered predicates fp_oeq to
    // fp_olt need no extra test. != is true for a NaN, so fp_one must first rule NaNs out, and the
    // unordered predicates accept them through isnan. For _in1 = NaN and _in2 = 1, fp_olt is false
    // and fp_ult is true. The pieces join without parentheses because comparisons bind tighter
    // than && and ||. C++ qualifies isnan with std::, C does not.
    const std::string either_cpp = "std::isnan(_in1) || std::isnan(_in2)";
    const std::string either_c = "isnan(_in1) || isnan(_in2)";
    const std::string neither_cpp = "!std::isnan(_in1) && !std::isnan(_in2)";
    const std::string neither_c = "!isnan(_in1) && !isnan(_in2)";
    // For codes whose text is the same in both languages.
    auto same = [](TaskletCode code, const std::string& text) {
        return TaskletRow{code, text, text};
    };
    // Signed and unsigned codes share their text, so the operand types must carry the signedness.
    // With all 32 bits of _in1 set and _in2 = 2, "_in1 / _in2" gives 0 for int, where _in1 is -1,
    // but 2147483647 for unsigned int. The same holds for %, >>, the comparisons and min or max.
    // The three-way compares give -1, 0 or 1: inputs 3 and 5 give -1, equal inputs fall through
    // both tests to 0.
    return {
        same(assign, "_in1"),
        same(fp_neg, "-_in1"),
        same(fp_add, "_in1 + _in2"),
        same(fp_sub, "_in1 - _in2"),
        same(fp_mul, "_in1 * _in2"),
        same(fp_div, "_in1 / _in2"),
        same(fp_rem, "fmod(_in1, _in2)"),
        same(fp_fma, "_in1 * _in2 + _in3"),
        same(fp_oeq, "_in1 == _in2"),
        {fp_one, neither_cpp + " && _in1 != _in2", neither_c + " && _in1 != _in2"},
        same(fp_oge, "_in1 >= _in2"),
        same(fp_ogt, "_in1 > _in2"),
        same(fp_ole, "_in1 <= _in2"),
        same(fp_olt, "_in1 < _in2"),
        {fp_ord, neither_cpp, neither_c},
        {fp_ueq, either_cpp + " || _in1 == _in2", either_c + " || _in1 == _in2"},
        {fp_une, either_cpp + " || _in1 != _in2", either_c + " || _in1 != _in2"},
        {fp_ugt, either_cpp + " || _in1 > _in2", either_c + " || _in1 > _in2"},
        {fp_uge, either_cpp + " || _in1 >= _in2", either_c + " || _in1 >= _in2"},
        {fp_ult, either_cpp + " || _in1 < _in2", either_c + " || _in1 < _in2"},
        {fp_ule, either_cpp + " || _in1 <= _in2", either_c + " || _in1 <= _in2"},
        {fp_uno, either_cpp, either_c},
        same(int_add, "_in1 + _in2"),
        same(int_sub, "_in1 - _in2"),
        same(int_mul, "_in1 * _in2"),
        same(int_sdiv, "_in1 / _in2"),
        same(int_srem, "_in1 % _in2"),
        same(int_udiv, "_in1 / _in2"),
        same(int_urem, "_in1 % _in2"),
        same(int_and, "_in1 & _in2"),
        same(int_or, "_in1 | _in2"),
        same(int_xor, "_in1 ^ _in2"),
        same(int_shl, "_in1 << _in2"),
        same(int_ashr, "_in1 >> _in2"),
        same(int_lshr, "_in1 >> _in2"),
        same(int_smin, "_in1 < _in2 ? _in1 : _in2"),
        same(int_smax, "_in1 > _in2 ? _in1 : _in2"),
        same(int_scmp, "_in1 < _in2 ? -1 : (_in1 > _in2 ? 1 : 0)"),
        same(int_umin, "_in1 < _in2 ? _in1 : _in2"),
        same(int_umax, "_in1 > _in2 ? _in1 : _in2"),
        same(int_ucmp, "_in1 < _in2 ? -1 : (_in1 > _in2 ? 1 : 0)"),
        same(int_eq, "_in1 == _in2"),
        same(int_ne, "_in1 != _in2"),
        same(int_sge, "_in1 >= _in2"),
        same(int_sgt, "_in1 > _in2"),
        same(int_sle, "_in1 <= _in2"),
        same(int_slt, "_in1 < _in2"),
        same(int_uge, "_in1 >= _in2"),
        same(int_ugt, "_in1 > _in2"),
        same(int_ule, "_in1 <= _in2"),
        same(int_ult, "_in1 < _in2"),
        same(int_abs, "(_in1 < 0 ? -_in1 : _in1)"),
    };
}

} // namespace velk::test_support
