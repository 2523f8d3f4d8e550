/*
 * Pins the behaviour shared by the type classes and by StructureDefinition: printing, kind
 * queries, equality, cloning, nesting depth and rejected input. kind_cases supplies a table of
 * factories, and the first four TypeModel tests run over it, so a row added there is checked for
 * its answers, its equality and its clone at once. Later tests build their own values or small
 * tables for finer points. Equality ignores storage and initializer, so tests of copies and
 * conversions read those fields one by one.
 */
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <vector>

#include "symbolic/symbolic.h"
#include "types/array.h"
#include "types/function_type.h"
#include "types/pointer.h"
#include "types/reference.h"
#include "types/scalar.h"
#include "types/structure.h"

namespace velk::types {
namespace {

using symbolic::Expression;

// A storage type that differs from the default in every field.
StorageType heap_storage() {
    // The clone test reads these values back literally, so a change here has to be repeated there.
    return StorageType("CPU_Heap", symbolic::integer(64), AllocationType_Managed,
                       AllocationType_Managed, symbolic::symbol("a"));
}

// Binds constructor arguments by value into a factory, so it can outlive the caller's locals and
// each call yields a new object. A string literal would be kept as a const char pointer, so the
// rows pass std::string instead.
template <class T, class... Args>
std::function<std::unique_ptr<IType>()> make(Args... args) {
    return [=] { return std::make_unique<T>(args...); };
}

// Builds a function type returning Int32. The decorated form adds storage, alignment 16 and the
// initializer f, none of which counts in equality, so both forms must compare equal for the same
// parameters.
Function signature(bool decorated, bool var_arg, std::vector<PrimitiveType> params) {
    Function f = decorated ? Function(heap_storage(), 16, "f", Scalar(PrimitiveType::Int32), var_arg)
                           : Function(Scalar(PrimitiveType::Int32), var_arg);
    for (auto p : params) f.add_param(Scalar(p));
    return f;
}

// One row per kind: a type with every common field set, the same type with defaults,
// and what the kind answers.
struct KindCase {
    std::string label;
    // A factory rather than an object, so each test gets its own fresh instance.
    std::function<std::unique_ptr<IType>()> decorated;
    // Must compare equal to what decorated builds, in both directions.
    std::function<std::unique_ptr<IType>()> plain;
    std::string print;
    // Rows may share an id, as the two pointer rows do; the cross-kind test uses it to skip such
    // pairs.
    TypeID id;
    // The innermost scalar's type for the array, typed pointer and reference rows; Void for
    // structures, functions and the opaque pointer.
    PrimitiveType primitive;
    // True in both pointer rows, and false for the reference although it wraps a pointer.
    bool is_symbol;
};

// The factories copy f32 and n, so they stay valid after this function returns.
std::vector<KindCase> kind_cases() {
    Scalar f32(PrimitiveType::Float);
    Expression n = symbolic::symbol("N");
    // signature returns a Function by value, so the factory clones it to get the owning IType
    // pointer the table needs. The function rows therefore rely on clone even in tests about other
    // things.
    auto function_type = [](bool decorated, bool var_arg, std::vector<PrimitiveType> params) {
        return [=]() -> std::unique_ptr<IType> {
            auto f = signature(decorated, var_arg, params);
            return f.clone();
        };
    };
    // A function without parameters still prints the separator after its return type, as in
    // Function(Scalar(Int32), ), and a variadic one puts the dots after the last separator.
    return {
        {"scalar", make<Scalar>(heap_storage(), 16, std::string("0"), PrimitiveType::Int32),
         make<Scalar>(PrimitiveType::Int32), "Scalar(Int32)", TypeID::Scalar, PrimitiveType::Int32, true},
        {"array", make<Array>(heap_storage(), 16, std::string("{}"), f32, n), make<Array>(f32, n),
         "Array(Scalar(Float))", TypeID::Array, PrimitiveType::Float, false},
        {"typed pointer",
         [=] { return std::make_unique<Pointer>(heap_storage(), 16, "0", Array(f32, n)); },
         [=] { return std::make_unique<Pointer>(Array(f32, n)); }, "Pointer(Array(Scalar(Float)))", TypeID::Pointer,
         PrimitiveType::Float, true},
        {"opaque pointer", make<Pointer>(heap_storage(), 16, std::string("0")), make<Pointer>(),
         "Pointer()", TypeID::Pointer, PrimitiveType::Void, true},
        {"structure", make<Structure>(heap_storage(), 16, std::string("{}"), std::string("S")),
         make<Structure>(std::string("S")), "Structure(S)", TypeID::Structure, PrimitiveType::Void, false},
        {"function", function_type(true, false, {}), function_type(false, false, {}),
         "Function(Scalar(Int32), )", TypeID::Function, PrimitiveType::Void, false},
        {"variadic function", function_type(true, true, {}), function_type(false, true, {}),
         "Function(Scalar(Int32), , ...)", TypeID::Function, PrimitiveType::Void, false},
        {"function with params", function_type(true, true, {PrimitiveType::Int8, PrimitiveType::Float}),
         function_type(false, true, {PrimitiveType::Int8, PrimitiveType::Float}),
         "Function(Scalar(Int32), Scalar(Int8), Scalar(Float), ...)", TypeID::Function,
         PrimitiveType::Void, false},
        // The reference compares alignment, so its plain form keeps the alignment.
        {"reference",
         [] { return std::make_unique<codegen::Reference>(heap_storage(), 16, "x", Pointer(Scalar(PrimitiveType::Int8))); },
         [] { return std::make_unique<codegen::Reference>(StorageType(), 16, "", Pointer(Scalar(PrimitiveType::Int8))); },
         "Reference(Pointer(Scalar(Int8)))", TypeID::Reference, PrimitiveType::Int8, false},
    };
}

// Runs on the decorated form, so storage, alignment and initializer are shown not to leak into
// print.
TEST(TypeModel, EveryKindAnswersItsQueries) {
    for (const auto& c : kind_cases()) {
        SCOPED_TRACE(c.label);
        auto t = c.decorated();
        EXPECT_EQ(t->print(), c.print);
        EXPECT_EQ(t->type_id(), c.id);
        EXPECT_EQ(t->primitive_type(), c.primitive);
        EXPECT_EQ(t->is_symbol(), c.is_symbol);
    }
}

TEST(TypeModel, EqualityIgnoresStorageAlignmentAndInitializer) {
    for (const auto& c : kind_cases()) {
        SCOPED_TRACE(c.label);
        auto decorated = c.decorated();
        auto plain = c.plain();
        // Both directions are checked, because the left operand may decide how the comparison is
        // made.
        EXPECT_TRUE(*decorated == *plain);
        EXPECT_TRUE(*plain == *decorated);
    }
}

TEST(TypeModel, DifferentKindsAreNeverEqual) {
    auto cases = kind_cases();
    for (const auto& a : cases) {
        for (const auto& b : cases) {
            // With nine rows there are 81 ordered pairs; 17 share an id (four among pointers, nine
            // among functions, one for each other kind), leaving 64 comparisons.
            if (a.id == b.id) continue;
            SCOPED_TRACE(a.label + " vs " + b.label);
            EXPECT_FALSE(*a.decorated() == *b.plain());
        }
    }
}

TEST(TypeModel, CloneIsAnIndependentCopyWithEveryField) {
    for (const auto& c : kind_cases()) {
        SCOPED_TRACE(c.label);
        auto original = c.decorated();
        auto copy = original->clone();
        ASSERT_NE(copy.get(), original.get());
        // typeid reports the dynamic type when given a polymorphic reference; the named references
        // keep the unique_ptr dereference out of its operand.
        const IType& copy_ref = *copy;
        const IType& original_ref = *original;
        EXPECT_EQ(typeid(copy_ref), typeid(original_ref));
        EXPECT_TRUE(*copy == *original);
        EXPECT_EQ(copy->print(), original->print());
        // Holds for each row because every decorated factory passes 16. Equality would not reveal
        // a lost storage or initializer, so these fields are read directly.
        EXPECT_EQ(copy->alignment(), 16u);
        EXPECT_EQ(copy->initializer(), original->initializer());
        const auto& storage = copy->storage_type();
        EXPECT_EQ(storage.value(), "CPU_Heap");
        EXPECT_EQ(storage.allocation(), AllocationType_Managed);
        EXPECT_EQ(storage.deallocation(), AllocationType_Managed);
        // ASSERT rather than EXPECT, so that a null size ends the test before it is handed to
        // symbolic::eq.
        ASSERT_FALSE(storage.allocation_size().is_null());
        EXPECT_TRUE(symbolic::eq(storage.allocation_size(), symbolic::integer(64)));
        ASSERT_FALSE(storage.arg().is_null());
        EXPECT_TRUE(symbolic::eq(storage.arg(), symbolic::symbol("a")));
    }
}

TEST(TypeModel, NestedTypesAreOwnedByTheirParent) {
    Scalar f32(PrimitiveType::Float);
    Array array(f32, symbolic::integer(4));
    auto array_copy = array.clone();
    // Different addresses show that the copy holds its own element instead of sharing the
    // original's.
    EXPECT_NE(&static_cast<const Array&>(*array_copy).element_type(), &array.element_type());

    Pointer pointer(array);
    auto pointer_copy = pointer.clone();
    EXPECT_NE(&static_cast<const Pointer&>(*pointer_copy).pointee_type(), &pointer.pointee_type());

    Function f(f32, false);
    f.add_param(array);
    auto f_copy = f.clone();
    auto zero = symcore::integer(0);
    EXPECT_NE(&static_cast<const Function&>(*f_copy).param_type(zero), &f.param_type(zero));
    EXPECT_NE(&static_cast<const Function&>(*f_copy).return_type(), &f.return_type());
}

// Every constructor, of each kind holding a nested type and in both forms, takes a type one
// level short of the bound and refuses one at it, so that no type nests deeper than the bound
// (copies, printing and comparisons recurse through the nesting; 5,000 levels crashed them).
TEST(TypeModel, NestingStopsAtTheBound) {
    std::unique_ptr<IType> deepest = std::make_unique<Scalar>(PrimitiveType::Float);
    std::unique_ptr<IType> shallower;
    // A scalar has depth 1 and each array adds one, so with a bound of 27 the loop runs 26 times
    // and ends with deepest at 27 and shallower at 26.
    while (deepest->nesting() < max_type_nesting) {
        // This destroys the type that deepest was built from, so the array must own a copy of its
        // element.
        shallower = std::move(deepest);
        deepest = std::make_unique<Array>(*shallower, symbolic::integer(2));
    }
    // Cloning a type at the bound must still work, since it adds no level.
    EXPECT_EQ(deepest->clone()->nesting(), max_type_nesting);
    const Scalar i32(PrimitiveType::Int32);
    // Braces matter in the undecorated pointer and reference rows: with parentheses the statement
    // would declare a variable named t instead of constructing a temporary.
    const std::vector<std::pair<std::string, std::function<void(const IType&)>>> holders = {
        {"pointer", [](const IType& t) { Pointer{t}; }},
        {"decorated pointer", [](const IType& t) { Pointer(heap_storage(), 16, "0", t); }},
        {"array", [](const IType& t) { Array(t, symbolic::integer(2)); }},
        {"decorated array",
         [](const IType& t) { Array(heap_storage(), 16, "", t, symbolic::integer(2)); }},
        {"reference", [](const IType& t) { codegen::Reference{t}; }},
        {"decorated reference",
         [](const IType& t) { codegen::Reference(heap_storage(), 16, "", t); }},
        {"function's return type", [](const IType& t) { Function(t, false); }},
        {"decorated function's return type",
         [](const IType& t) { Function(heap_storage(), 16, "", t, false); }},
        {"function's parameter", [&](const IType& t) { Function(i32, false).add_param(t); }},
    };
    for (const auto& [label, hold] : holders) {
        SCOPED_TRACE(label);
        // Depth 26 plus the holder makes 27, just within the bound; the deepest type would make
        // 28.
        EXPECT_NO_THROW(hold(*shallower));
        try {
            hold(*deepest);
            ADD_FAILURE() << "took a type already nested as deep as types may";
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(std::string(e.what()), "Type nested more than 27 levels deep");
        }
    }
    // A refused parameter must leave the function as it was: one parameter, and depth 2 from a
    // scalar under the function.
    Function refusing(i32, false);
    refusing.add_param(i32);
    EXPECT_THROW(refusing.add_param(*deepest), std::invalid_argument);
    EXPECT_EQ(refusing.num_params(), 1u);
    EXPECT_EQ(refusing.nesting(), 2u);
}

// Bool and the integers of either sign count as symbols; Void and the floating-point types do not.
TEST(TypeModel, PrimitiveTypeNamesAndSymbolKinds) {
    struct Case {
        PrimitiveType type;
        const char* name;
        bool is_symbol;
    };
    const Case cases[] = {
        {PrimitiveType::Void, "Void", false},       {PrimitiveType::Bool, "Bool", true},
        {PrimitiveType::Int8, "Int8", true},        {PrimitiveType::Int16, "Int16", true},
        {PrimitiveType::Int32, "Int32", true},      {PrimitiveType::Int64, "Int64", true},
        {PrimitiveType::Int128, "Int128", true},    {PrimitiveType::UInt8, "UInt8", true},
        {PrimitiveType::UInt16, "UInt16", true},    {PrimitiveType::UInt32, "UInt32", true},
        {PrimitiveType::UInt64, "UInt64", true},    {PrimitiveType::UInt128, "UInt128", true},
        {PrimitiveType::Half, "Half", false},       {PrimitiveType::BFloat, "BFloat", false},
        {PrimitiveType::Float, "Float", false},     {PrimitiveType::Double, "Double", false},
        {PrimitiveType::X86_FP80, "X86_FP80", false}, {PrimitiveType::FP128, "FP128", false},
        {PrimitiveType::PPC_FP128, "PPC_FP128", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_STREQ(primitive_type_to_string(c.type), c.name);
        EXPECT_EQ(Scalar(c.type).print(), std::string("Scalar(") + c.name + ")");
        EXPECT_EQ(Scalar(c.type).is_symbol(), c.is_symbol);
    }
}

TEST(TypeModel, InvalidPrimitiveTypeIsRefusedWhenUsed) {
    auto invalid = static_cast<PrimitiveType>(19);
    Scalar scalar(invalid);  // construction checks nothing
    // Pointer and Reference must pass on what the scalar inside them throws, and bit_width must
    // report the same text as the name lookup.
    const std::function<void()> uses[] = {
        [&] { primitive_type_to_string(invalid); },
        [&] { scalar.print(); },
        [&] { Pointer(scalar).print(); },
        [&] { codegen::Reference(scalar).print(); },
        [&] { bit_width(invalid); },
    };
    for (const auto& use : uses) {
        try {
            use();
            ADD_FAILURE() << "no error";
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), "Invalid primitive type");
        }
    }
}

// Alignments are written into generated declarations; clang takes powers of two up to 2^28.
TEST(TypeModel, AlignmentIsNoneOrAPowerOfTwoClangTakes) {
    // Zero stands for no alignment, and 1 << 28 is the largest value accepted.
    for (std::uint64_t good : {0ull, 1ull, 16ull, 1ull << 28}) {
        EXPECT_EQ(Scalar(StorageType(), good, "", PrimitiveType::Double).alignment(), good);
    }
    // 3, 5 and 48 are not powers of two; the last two values are, but exceed the limit. 1 << 40
    // would also turn into the accepted 0 if it were narrowed to 32 bits before the check.
    for (std::uint64_t bad : {3ull, 5ull, 48ull, 1ull << 29, 1ull << 40}) {
        const std::string message = "Invalid alignment: " + std::to_string(bad);
        // Three kinds are tried, so the check cannot be tied to one constructor. The loop variable
        // hides the make template inside this loop.
        for (const std::function<void()>& make : std::vector<std::function<void()>>{
                 [&] { Scalar(StorageType(), bad, "", PrimitiveType::Int8); },
                 [&] { Pointer(StorageType(), bad, ""); },
                 [&] { Structure(StorageType(), bad, "", "S"); },
             }) {
            try {
                make();
                ADD_FAILURE() << message;
            } catch (const std::invalid_argument& e) {
                EXPECT_EQ(e.what(), message);
            }
        }
    }
}

TEST(TypeModel, SameKindEqualityComparesContents) {
    Scalar f32(PrimitiveType::Float);
    Expression n = symbolic::symbol("N");
    struct Case {
        std::string label;
        std::unique_ptr<IType> a, b;
        bool equal;
    };
    // Unlike signature, this lets the return type vary, and it leaves storage at its defaults.
    auto sig = [](bool var_arg, PrimitiveType ret, std::vector<PrimitiveType> params) {
        auto f = std::make_unique<Function>(Scalar(ret), var_arg);
        for (auto p : params) f->add_param(Scalar(p));
        return f;
    };
    // Rows are pushed one by one because the unique_ptr members make Case move-only, and a
    // vector's initializer list would have to copy them.
    std::vector<Case> cases;
    cases.push_back({"int32 vs uint32", std::make_unique<Scalar>(PrimitiveType::Int32),
                     std::make_unique<Scalar>(PrimitiveType::UInt32), false});
    cases.push_back({"two opaque pointers", std::make_unique<Pointer>(), std::make_unique<Pointer>(), true});
    // An opaque pointer differs from a typed one even when the pointee is Int8, so it is not
    // treated as a byte pointer.
    cases.push_back({"opaque vs typed", std::make_unique<Pointer>(),
                     std::make_unique<Pointer>(Scalar(PrimitiveType::Int8)), false});
    cases.push_back({"typed vs opaque", std::make_unique<Pointer>(Scalar(PrimitiveType::Int8)),
                     std::make_unique<Pointer>(), false});
    cases.push_back({"pointees differ", std::make_unique<Pointer>(Scalar(PrimitiveType::Int8)),
                     std::make_unique<Pointer>(Scalar(PrimitiveType::Int16)), false});
    // The right side also has heap storage and alignment 8, which must not affect the result.
    cases.push_back({"array 10 vs 10", std::make_unique<Array>(f32, symbolic::integer(10)),
                     std::make_unique<Array>(heap_storage(), 8, "", f32, symbolic::integer(10)), true});
    cases.push_back({"array 10 vs N", std::make_unique<Array>(f32, symbolic::integer(10)),
                     std::make_unique<Array>(f32, n), false});
    // Counts compare structurally, not after simplification.
    cases.push_back({"array N+N vs 2*N", std::make_unique<Array>(f32, symbolic::add(n, n)),
                     std::make_unique<Array>(f32, symbolic::mul(symbolic::integer(2), n)), true});
    cases.push_back({"array elements differ", std::make_unique<Array>(f32, n),
                     std::make_unique<Array>(Scalar(PrimitiveType::Double), n), false});
    cases.push_back({"structure names differ", std::make_unique<Structure>("S"),
                     std::make_unique<Structure>("T"), false});
    cases.push_back({"signatures equal", sig(true, PrimitiveType::Int32, {PrimitiveType::Int8}),
                     sig(true, PrimitiveType::Int32, {PrimitiveType::Int8}), true});
    cases.push_back({"variadic differs", sig(true, PrimitiveType::Int32, {}),
                     sig(false, PrimitiveType::Int32, {}), false});
    cases.push_back({"return differs", sig(false, PrimitiveType::Int32, {}),
                     sig(false, PrimitiveType::Int64, {}), false});
    // The shorter list is a prefix of the longer, so comparing parameters up to the shorter length
    // would find these equal.
    cases.push_back({"param count differs", sig(false, PrimitiveType::Int32, {PrimitiveType::Int8}),
                     sig(false, PrimitiveType::Int32, {PrimitiveType::Int8, PrimitiveType::Int8}), false});
    // Int8 and UInt8 have the same width, so signedness must count.
    cases.push_back({"params differ", sig(false, PrimitiveType::Int32, {PrimitiveType::Int8}),
                     sig(false, PrimitiveType::Int32, {PrimitiveType::UInt8}), false});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(*c.a == *c.b, c.equal);
        EXPECT_EQ(*c.b == *c.a, c.equal);
    }
}

TEST(TypeModel, ArrayWithoutCountComparesWithoutCrashing) {
    Scalar f32(PrimitiveType::Float);
    // A null Expression stands for an array whose count is not known. Two such arrays are equal;
    // against a known count they differ, whichever side holds the null.
    Array unknown(f32, Expression());
    EXPECT_TRUE(unknown == Array(f32, Expression()));
    EXPECT_FALSE(unknown == Array(f32, symbolic::integer(1)));
    EXPECT_FALSE(Array(f32, symbolic::integer(1)) == unknown);
}

TEST(TypeModel, PrimitiveTypeOfNestedKinds) {
    Pointer pointer_to_double{Scalar(PrimitiveType::Double)};
    // The cast to IType selects the constructor that wraps; passing a Pointer directly would pick
    // the copy constructor and yield a single level.
    Pointer pointer_to_pointer(static_cast<const IType&>(pointer_to_double));
    EXPECT_EQ(pointer_to_pointer.print(), "Pointer(Pointer(Scalar(Double)))");
    EXPECT_EQ(pointer_to_pointer.primitive_type(), PrimitiveType::Double);
    EXPECT_EQ(Array(Pointer(Scalar(PrimitiveType::Float)), symbolic::integer(2)).primitive_type(),
              PrimitiveType::Float);
    // A structure contributes no primitive type, so the array reports Void.
    EXPECT_EQ(Array(Structure("S"), symbolic::integer(2)).primitive_type(), PrimitiveType::Void);
}

TEST(TypeModel, SignednessConversions) {
    struct Case {
        PrimitiveType type, as_signed, as_unsigned;
    };
    // Types without a signed and unsigned pair, here Bool, Float and Void, convert to themselves.
    const Case cases[] = {
        {PrimitiveType::UInt8, PrimitiveType::Int8, PrimitiveType::UInt8},
        {PrimitiveType::UInt64, PrimitiveType::Int64, PrimitiveType::UInt64},
        {PrimitiveType::UInt128, PrimitiveType::Int128, PrimitiveType::UInt128},
        {PrimitiveType::Int8, PrimitiveType::Int8, PrimitiveType::UInt8},
        {PrimitiveType::Int128, PrimitiveType::Int128, PrimitiveType::UInt128},
        {PrimitiveType::Bool, PrimitiveType::Bool, PrimitiveType::Bool},
        {PrimitiveType::Float, PrimitiveType::Float, PrimitiveType::Float},
        {PrimitiveType::Void, PrimitiveType::Void, PrimitiveType::Void},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(primitive_type_to_string(c.type));
        Scalar scalar(heap_storage(), 16, "7", c.type);
        // Both conversions have to carry over storage, alignment and initializer, even where the
        // primitive type stays the same.
        for (const Scalar& converted : {scalar.as_signed(), scalar.as_unsigned()}) {
            EXPECT_EQ(converted.storage_type().value(), "CPU_Heap");
            EXPECT_EQ(converted.alignment(), 16u);
            EXPECT_EQ(converted.initializer(), "7");
        }
        EXPECT_EQ(scalar.as_signed().primitive_type(), c.as_signed);
        EXPECT_EQ(scalar.as_unsigned().primitive_type(), c.as_unsigned);
    }
}

TEST(TypeModel, OpaquePointerHasNoPointee) {
    Pointer opaque;
    EXPECT_FALSE(opaque.has_pointee_type());
    // Asking an opaque pointer for its pointee throws, so callers check has_pointee_type first.
    EXPECT_THROW(opaque.pointee_type(), std::bad_optional_access);
    EXPECT_TRUE(Pointer(Scalar(PrimitiveType::Int8)).has_pointee_type());
}

TEST(TypeModel, PointerLikeStructures) {
    // The name has to begin with std::shared_ptr; template arguments are optional. One letter
    // short, or the same text further into the name, is not enough.
    const std::pair<std::string, bool> cases[] = {
        {"std::shared_ptr<float>", true},
        {"std::shared_ptr", true},
        {"std::shared_pt", false},
        {"my::std::shared_ptr<int>", false},
        {"", false},
    };
    for (const auto& [name, expected] : cases) {
        EXPECT_EQ(Structure(name).is_pointer_like(), expected) << name;
    }
}

TEST(TypeModel, StorageTypeDefaultsAndSharing) {
    StorageType default_storage;
    EXPECT_EQ(default_storage.value(), "CPU_Stack");
    EXPECT_TRUE(default_storage.allocation_size().is_null());
    EXPECT_TRUE(default_storage.arg().is_null());
    EXPECT_EQ(default_storage.allocation(), AllocationType_Unmanaged);
    EXPECT_EQ(default_storage.deallocation(), AllocationType_Unmanaged);
    EXPECT_EQ(Scalar(PrimitiveType::Int8).storage_type().value(), "CPU_Stack");
    EXPECT_EQ(Scalar(PrimitiveType::Int8).alignment(), 0u);
    EXPECT_EQ(Scalar(PrimitiveType::Int8).initializer(), "");

    StorageType named("NV_Shared");
    EXPECT_EQ(named.value(), "NV_Shared");
    EXPECT_TRUE(named.allocation_size().is_null());

    StorageType four("CPU_Heap", symbolic::symbol("n"), AllocationType_Managed, AllocationType_Unmanaged);
    // The four-argument form leaves arg null, just as the default does.
    EXPECT_TRUE(four.arg().is_null());
    StorageType copy = four;
    // Copies share the expression node: the pointers are equal, not just the values.
    EXPECT_EQ(copy.allocation_size().get(), four.allocation_size().get());

    // Passes replace a type's storage on a clone; the original keeps its own.
    Scalar scalar(PrimitiveType::Int32);
    auto clone = scalar.clone();
    clone->storage_type(four);
    EXPECT_EQ(clone->storage_type().value(), "CPU_Heap");
    EXPECT_EQ(scalar.storage_type().value(), "CPU_Stack");
}

TEST(TypeModel, ParamTypeIndexChecks) {
    Function f(Scalar(PrimitiveType::Void), false);
    f.add_param(Scalar(PrimitiveType::Int8));
    f.add_param(Scalar(PrimitiveType::Double));
    EXPECT_EQ(f.num_params(), 2u);
    EXPECT_EQ(f.param_type(symcore::integer(1)).print(), "Scalar(Double)");
    // With two parameters the valid indices are 0 and 1, so 2 is the first one refused.
    EXPECT_THROW(f.param_type(symcore::integer(2)), std::out_of_range);
    // A negative index gives out_of_range here, whereas StructureDefinition::member_type reports
    // one with the text "as_uint: negative Integer".
    EXPECT_THROW(f.param_type(symcore::integer(-1)), std::out_of_range);
}

StructureDefinition definition(std::vector<std::function<std::unique_ptr<IType>()>> members) {
    StructureDefinition d("S", false);
    // The temporary from m() dies at the end of this statement, so the definition must keep its
    // own copy.
    for (const auto& m : members) d.add_member(*m());
    return d;
}

TEST(StructureDefinition, VectorDetection) {
    auto f32 = make<Scalar>(PrimitiveType::Float);
    auto f64 = make<Scalar>(PrimitiveType::Double);
    auto heap_f32 = make<Scalar>(heap_storage(), 16, std::string("1"), PrimitiveType::Float);
    auto array = make<Array>(Scalar(PrimitiveType::Float), symbolic::integer(2));
    auto structure = make<Structure>(std::string("T"));
    struct Case {
        std::string label;
        std::vector<std::function<std::unique_ptr<IType>()>> members;
        // The member count when all members are the same scalar type, otherwise 0.
        std::size_t vector_size;
    };
    // Two equal structures or arrays still give 0, since vector elements must be scalars, while a
    // lone float is a vector of size 1.
    const Case cases[] = {
        {"three floats", {f32, f32, f32}, 3},
        {"one float", {f32}, 1},
        {"storage of members ignored", {f32, heap_f32}, 2},
        {"float then double", {f32, f64}, 0},
        {"first member a structure", {structure, structure}, 0},
        {"first member an array", {array, array}, 0},
        {"empty", {}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto d = definition(c.members);
        EXPECT_EQ(d.is_vector(), c.vector_size > 0);
        EXPECT_EQ(d.vector_size(), c.vector_size);
    }
}

TEST(StructureDefinition, MemberAccess) {
    StructureDefinition d("S", true);
    EXPECT_EQ(d.name(), "S");
    EXPECT_TRUE(d.is_packed());
    // With no members there is no first one to take the element type from.
    EXPECT_THROW(d.vector_element_type(), std::out_of_range);
    d.add_member(Structure("T"));
    // A first member that is not a scalar gives bad_cast instead of out_of_range.
    EXPECT_THROW(d.vector_element_type(), std::bad_cast);
    d.add_member(Scalar(PrimitiveType::Int32));
    EXPECT_EQ(d.num_members(), 2u);
    EXPECT_EQ(d.member_type(symcore::integer(1)).print(), "Scalar(Int32)");
    EXPECT_THROW(d.member_type(symcore::integer(2)), std::out_of_range);
    try {
        d.member_type(symcore::integer(-1));
        ADD_FAILURE() << "negative index accepted";
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "as_uint: negative Integer");
    }
}

TEST(StructureDefinition, CloneIsIndependent) {
    StructureDefinition source("S", true);
    source.add_member(Scalar(PrimitiveType::Int32));
    source.add_member(Pointer(Scalar(PrimitiveType::Float)));
    auto copy = source.clone();
    EXPECT_EQ(copy->name(), "S");
    EXPECT_TRUE(copy->is_packed());
    ASSERT_EQ(copy->num_members(), 2u);
    for (long long i = 0; i < 2; ++i) {
        auto index = symcore::integer(i);
        EXPECT_TRUE(copy->member_type(index) == source.member_type(index));
        // Equal in content but at another address, so the copy owns its members.
        EXPECT_NE(&copy->member_type(index), &source.member_type(index));
    }
    // Growing the copy must not reach the source, which keeps its two members.
    copy->add_member(Scalar(PrimitiveType::Double));
    EXPECT_EQ(source.num_members(), 2u);
}

} // namespace
} // namespace velk::types
