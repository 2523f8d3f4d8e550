/*
 * Exercises a function's tables through the fixture: what a new function holds, which declarations
 * validate() refuses, how lookups fail, and how argument, external and transient roles are told
 * apart. Declaring and validating are separate steps, so the tests first build a faulty function
 * without error and then expect validate() to name the fault. The last tests cover the shared type
 * objects and the text comparison behind function and linkage constants.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <functional>
#include <string>
#include <vector>

#include "ir/exceptions.h"
#include "ir/function_fixture.h"
#include "symbolic/core/symcore.h"
#include "types/array.h"
#include "types/pointer.h"
#include "types/scalar.h"
#include "types/structure.h"
#include "support/expect_error.h"

namespace velk {
namespace {

using velk::test_support::expect_invalid;

using test_support::TestFunction;
using types::PrimitiveType;
using types::Scalar;

// With no return type given, the function returns Void. An empty function is already valid, so the
// failures expected in later tests come from what those tests declare.
TEST(Function, NewCpuFunctionIsEmpty) {
    TestFunction f;
    EXPECT_EQ(f.name(), "f");
    EXPECT_EQ(f.type(), FunctionType_CPU);
    EXPECT_TRUE(f.return_type() == Scalar(PrimitiveType::Void));
    EXPECT_EQ(f.element_counter(), 0u);
    EXPECT_TRUE(f.containers().empty());
    EXPECT_TRUE(f.structures().empty());
    EXPECT_TRUE(f.metadata().empty());
    EXPECT_TRUE(f.assumptions().empty());
    EXPECT_NO_THROW(f.validate());
}

TEST(Function, ReturnTypeIsACopy) {
    Scalar ret(PrimitiveType::Int64);
    TestFunction f("g", FunctionType_CPU, ret);
    EXPECT_TRUE(f.return_type() == ret);
    // Equal value but a different address: the function owns its return type, so the caller's
    // object may go away first. A later test relies on this by passing a temporary.
    EXPECT_NE(&f.return_type(), &ret);
}

TEST(Function, GpuKernelKnowsItsIndexSymbols) {
    // Nothing is declared after construction, so the assumptions checked below come from the
    // constructor reacting to the function type.
    TestFunction f(FunctionType_NV_GLOBAL);
    EXPECT_NO_THROW(f.validate());
    const char* names[] = {"threadIdx.x", "threadIdx.y", "threadIdx.z", "blockIdx.x",
                           "blockIdx.y",  "blockIdx.z",  "blockDim.x",  "blockDim.y",
                           "blockDim.z",  "gridDim.x",   "gridDim.y",   "gridDim.z"};
    // The exact count together with the lookup of each of the twelve names rules out both missing
    // and extra assumptions.
    EXPECT_EQ(f.assumptions().size(), 12u);
    for (const char* name : names) {
        SCOPED_TRACE(name);
        auto symbol = symbolic::symbol(name);
        ASSERT_TRUE(f.has_assumption(symbol));
        const auto& a = f.assumption(symbol);
        EXPECT_TRUE(symbolic::eq(a.lower_bound(), symbolic::integer(0)));
        // The upper bound is 2^32 - 1, the largest value of the UInt32 type that
        // NVPTX_SYMBOL_TYPE() reports. It does not fit a signed 32-bit integer, hence the LL
        // suffix.
        EXPECT_TRUE(symbolic::eq(a.upper_bound(), symbolic::integer(4294967295LL)));
        EXPECT_TRUE(symbolic::eq(a.lower_bound_deprecated(), symbolic::integer(0)));
        EXPECT_TRUE(symbolic::eq(a.upper_bound_deprecated(), symbolic::integer(4294967295LL)));
    }
}

TEST(Function, OnlyKnownFunctionTypesValidate) {
    // The match is on exact text: wrong case, a trailing space and the empty string are all
    // refused, though only once validate() runs.
    for (const char* type : {"", "cpu", "NV_GLOBAL ", "GPU"}) {
        SCOPED_TRACE(type);
        TestFunction f{FunctionType(type)};  // construction accepts any text
        EXPECT_EQ(f.type().value(), type);
        expect_invalid([&] { f.validate(); }, "Function type must be CPU or NV_GLOBAL");
    }
}

// Every declaration the tables give generated code: names, the structures types name and the
// sizes of arrays are refused where they stand, the element named.
TEST(Function, DeclarationsNameTheirFaultyPart) {
    const Scalar f64(PrimitiveType::Double);
    struct Case {
        const char* name;
        std::function<void(TestFunction&)> declare;
        std::string message;
    };
    // Each message names both the fault and its place. The pointer case shows that the structure
    // check looks through a pointer to its pointee, so an indirect use needs a definition too.
    const std::vector<Case> cases = {
        {"an empty container name", [&](TestFunction& f) { f.add_transient("", f64); },
         "Container name is empty"},
        {"a container of an undefined structure",
         [](TestFunction& f) { f.add_argument("s", types::Pointer(types::Structure("S"))); },
         "Structure S in container s is not defined"},
        {"a member of an undefined structure",
         [](TestFunction& f) {
             // T itself is defined, so container t is fine; the fault lies in T's member, and the
             // message therefore names structure T rather than the container.
             f.add_structure("T").add_member(types::Structure("S"));
             f.add_transient("t", types::Structure("T"));
         },
         "Structure S in structure T is not defined"},
        {"a container array of a negative size",
         [&](TestFunction& f) { f.add_transient("a", types::Array(f64, symbolic::integer(-4))); },
         "Array size in container a is negative: -4"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh function per case keeps one row's fault from being reported in the next.
        TestFunction f;
        c.declare(f);
        expect_invalid([&] { f.validate(); }, c.message);
    }
    TestFunction g("g", FunctionType_CPU, types::Structure("R"));
    expect_invalid([&] { g.validate(); }, "Structure R in the return type is not defined");
}

TEST(Function, LookupsNameWhatIsMissing) {
    TestFunction f;
    // A exists as a container yet has neither linkage nor an assumption, so the lookups below show
    // that declaring a container adds no entry to those tables.
    f.add_transient("A", Scalar(PrimitiveType::Int32));
    expect_invalid([&] { f.type("B"); }, "Type: Container B not found");
    expect_invalid([&] { f.structure("S"); }, "Structure: S not found");
    expect_invalid([&] { f.linkage_type("A"); }, "Linkage type: A not found");
    expect_invalid([&] { f.assumption(symbolic::symbol("A")); }, "Assumption does not exist in VELK");
    expect_invalid([&] { static_cast<TestFunction&>(f).assumption(symbolic::symbol("A")); },
                   "Assumption does not exist in VELK");
    EXPECT_THROW(f.metadata("key"), std::out_of_range);
}

TEST(Function, ContainerRoles) {
    TestFunction f;
    f.add_argument("N", Scalar(PrimitiveType::Int64));
    f.add_external("M", Scalar(PrimitiveType::Int32), LinkageType_Internal);
    f.add_transient("T", Scalar(PrimitiveType::Float));
    struct Case {
        const char* name;
        bool exists, argument, external, transient;
    };
    const Case cases[] = {
        {"N", true, true, false, false},
        {"M", true, false, true, false},
        {"T", true, false, false, true},
        {"nothing", false, false, false, true},  // transient does not check existence
    };
    // A declared name has exactly one role here. is_transient() means only "neither argument nor
    // external", so callers that need a real container must also ask exists().
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(f.exists(c.name), c.exists);
        EXPECT_EQ(f.is_argument(c.name), c.argument);
        EXPECT_EQ(f.is_external(c.name), c.external);
        EXPECT_EQ(f.is_transient(c.name), c.transient);
    }
    EXPECT_EQ(f.linkage_type("M"), LinkageType_Internal);
    EXPECT_TRUE(f.type("T") == Scalar(PrimitiveType::Float));
}

TEST(Function, MetadataOverwritesAndRemoves) {
    TestFunction f;
    f.add_metadata("key", "first");
    f.add_metadata("key", "second");
    EXPECT_EQ(f.metadata("key"), "second");
    // Removing a key that was never added must be a silent no-op and leave the existing entry
    // alone.
    f.remove_metadata("absent");
    f.remove_metadata("key");
    EXPECT_TRUE(f.metadata().empty());
    f.name("renamed");
    EXPECT_EQ(f.name(), "renamed");
}

// Only integer and boolean scalars among arguments and externals qualify. Pointer A and
// floating-point x are left out by type, and t is left out by role although its Int64 type would
// fit.
TEST(Function, ParametersAreSymbolScalarsOfArgumentsAndExternals) {
    TestFunction f;
    f.add_argument("N", Scalar(PrimitiveType::Int64));
    f.add_argument("A", types::Pointer(Scalar(PrimitiveType::Double)));
    f.add_argument("x", Scalar(PrimitiveType::Double));
    f.add_argument("b", Scalar(PrimitiveType::Bool));
    f.add_external("M", Scalar(PrimitiveType::UInt32), LinkageType_External);
    f.add_transient("t", Scalar(PrimitiveType::Int64));

    auto parameters = f.parameters();
    std::vector<std::string> names;
    for (const auto& s : parameters) names.push_back(s->get_name());
    // Sorting keeps the test independent of the order parameters() returns; uppercase letters sort
    // before lowercase, so b comes last.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"M", "N", "b"}));
}

TEST(Function, ParametersPropagateAMissingContainer) {
    // Possible only when a table is out of step; the lookup error must surface.
    struct Broken : TestFunction {
        // Registers an argument name without entering a container, a state the fixture's
        // add_argument() never produces.
        Broken() { append_argument("ghost"); }
    } f;
    expect_invalid([&] { f.parameters(); }, "Type: Container ghost not found");
}

TEST(Function, ProcessWideTypes) {
    EXPECT_TRUE(Function::NVPTX_SYMBOL_TYPE() == Scalar(PrimitiveType::UInt32));
    EXPECT_EQ(Function::CONST_POINTER_TYPE().print(), "Pointer(Scalar(Void))");
    // Repeated calls must return the same object, not merely an equal one, so references to it
    // stay interchangeable.
    EXPECT_EQ(&Function::NVPTX_SYMBOL_TYPE(), &Function::NVPTX_SYMBOL_TYPE());
}

TEST(StringEnum, ComparesByText) {
    EXPECT_EQ(FunctionType_CPU.value(), "CPU");
    EXPECT_EQ(FunctionType_NV_GLOBAL.value(), "NV_GLOBAL");
    // The constants are compared with plain StringEnum values on either side, so equality must
    // work in both operand orders.
    EXPECT_TRUE(StringEnum("CPU") == FunctionType_CPU);
    EXPECT_TRUE(FunctionType_CPU == StringEnum("CPU"));
    EXPECT_FALSE(FunctionType_CPU == FunctionType_NV_GLOBAL);
    EXPECT_FALSE(StringEnum("cpu") == StringEnum("CPU"));
    EXPECT_TRUE(StringEnum("x") != StringEnum("y"));
    // One shared object per constant.
    EXPECT_EQ(&FunctionType_CPU.get(), &static_cast<const StringEnum&>(FunctionType_CPU));
}

} // namespace
} // namespace velk
