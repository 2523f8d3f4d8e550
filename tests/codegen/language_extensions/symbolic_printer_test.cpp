#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>
#include <typeinfo>

#include "codegen/language_extensions/c_symbolic_printer.h"
#include "codegen/language_extensions/cpp_symbolic_printer.h"
#include "codegen/language_extensions/spelling_tables.h"
#include "ir/exceptions.h"

namespace velk::test_support {
namespace {

namespace sy = symbolic;

template <class E, class F>
void expect_throw_message(F&& f, const std::string& message) {
    try {
        f();
        ADD_FAILURE() << "expected an exception: " << message;
    } catch (const E& e) {
        EXPECT_EQ(std::string(e.what()), message);
    }
}

TEST(SymbolicPrinter, ExpressionTable) {
    SpellingFixture f;
    for (const auto& row : expression_rows()) {
        if (row.cpp.empty()) continue;  // order of terms is the core's
        SCOPED_TRACE(row.label);
        EXPECT_EQ(f.cpp.expression(row.expression), row.cpp);
        EXPECT_EQ(f.c.expression(row.expression), row.c);
    }
}

// The operand order of minima, maxima and connectives is the core's; the nesting is ours.
TEST(SymbolicPrinter, MinMaxNestToTheRight) {
    SpellingFixture f;
    codegen::CSymbolicPrinter plain(f.function, "", false);
    auto three = symcore::min({s("a"), s("b"), s("c")});
    auto args = three->get_args();
    ASSERT_EQ(args.size(), 3u);
    const std::string a = args[0]->__str__(), b = args[1]->__str__(), c = args[2]->__str__();
    EXPECT_EQ(f.cpp.expression(three), "__tovan_min(" + a + ", __tovan_min(" + b + ", " + c + "))");
    EXPECT_EQ(f.c.expression(three), "__tovan_min(" + a + ", __tovan_min(" + b + ", " + c + "))");
    EXPECT_EQ(plain.apply(three), "min(" + a + ", min(" + b + ", " + c + "))");

    auto two = symcore::max({s("a"), s("b")});
    auto margs = two->get_args();
    const std::string m = margs[0]->__str__() + ", " + margs[1]->__str__();
    EXPECT_EQ(f.cpp.expression(two), "__tovan_max(" + m + ")");
    EXPECT_EQ(f.c.expression(two), "__tovan_max(" + m + ")");
    EXPECT_EQ(plain.apply(two), "max(" + m + ")");

    // A node holding one argument prints it alone.
    auto single = symcore::make_rcp<const symcore::Min>(symcore::vec_basic{s("a")});
    EXPECT_EQ(f.cpp.expression(single), "a");

    // Operands are printed by the same rules at every depth.
    auto nested = symcore::max({s("p"), sy::pow(s("x"), num(2))});
    auto nargs = nested->get_args();
    std::string first = f.cpp.expression(nargs[0]), second = f.cpp.expression(nargs[1]);
    EXPECT_EQ(f.cpp.expression(nested), "__tovan_max(" + first + ", " + second + ")");
    EXPECT_NE(f.cpp.expression(nested).find("(reinterpret_cast<uintptr_t>(p))"), std::string::npos);
}

TEST(SymbolicPrinter, ConnectivesHaveOnePairOfParentheses) {
    SpellingFixture f;
    auto conj = sy::And(sy::And(sy::Lt(s("i"), s("n")), sy::Le(s("j"), s("m"))),
                        sy::Eq(s("k"), num(2)));
    auto args = conj->get_args();
    ASSERT_EQ(args.size(), 3u);
    std::string expected = "(";
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (i) expected += " && ";
        expected += f.cpp.expression(args[i]);
    }
    expected += ")";
    EXPECT_EQ(f.cpp.expression(conj), expected);
    EXPECT_EQ(f.c.expression(conj), expected);

    auto disj = sy::Or(sy::Lt(s("i"), s("n")), sy::Eq(s("k"), num(2)));
    auto dargs = disj->get_args();
    EXPECT_EQ(f.cpp.expression(disj),
              "(" + f.cpp.expression(dargs[0]) + " || " + f.cpp.expression(dargs[1]) + ")");
}

TEST(SymbolicPrinter, ExternalsTakeThePrefix) {
    SpellingFixture f;
    codegen::CPPLanguageExtension cpp(f.function, "P_");
    codegen::CLanguageExtension c(f.function, "P_");
    EXPECT_EQ(cpp.expression(s("g")), "(reinterpret_cast<uintptr_t>(&P_g))");
    EXPECT_EQ(c.expression(s("g")), "((uintptr_t) (&P_g))");
    // Pointer containers and malloc_usable_size never take it.
    EXPECT_EQ(cpp.expression(s("p")), "(reinterpret_cast<uintptr_t>(p))");
    EXPECT_EQ(cpp.expression(sy::malloc_usable_size(sy::symbol("q"))),
              "((long long) malloc_usable_size(q))");
}

TEST(SymbolicPrinter, ProcessWideCPrinter) {
    auto& printer = sy::c_printer();
    EXPECT_FALSE(printer.use_runtime_min_max());
    EXPECT_EQ(printer.apply(sy::__nullptr__()), "((uintptr_t) NULL)");
    // Its function holds nothing, so every other symbol is bare.
    EXPECT_EQ(printer.apply(s("p")), "p");
    EXPECT_EQ(printer.apply(sy::max(s("a"), num(0))).rfind("max(", 0), 0u);
    EXPECT_EQ(&printer, &sy::c_printer());
    // A failed call leaves it usable.
    EXPECT_THROW(printer.apply(symcore::function_symbol("f", {s("a"), s("b")})),
                 std::runtime_error);
    EXPECT_EQ(printer.apply(sy::pow(s("x"), num(2))), "((x) * (x))");
}

// An absolute value is an integer one where its operand holds integers: integer containers and
// the GPU index symbols (which a kernel's indices are rewritten in), not doubles or names of
// nothing.
TEST(SymbolicPrinter, AbsoluteValueOfIntegers) {
    SpellingFixture f;
    const auto integer_abs = [](const std::string& a) {
        return "((" + a + ") < 0 ? -(" + a + ") : (" + a + "))";
    };
    EXPECT_EQ(f.cpp.expression(symcore::abs(sy::threadIdx_x())),
              integer_abs("((long long) threadIdx.x)"));
    EXPECT_EQ(f.c.expression(symcore::abs(sy::mul(num(2), s("N")))), integer_abs("2*N"));
    EXPECT_EQ(f.c.expression(symcore::abs(s("k"))), "fabs(k)");
    EXPECT_EQ(f.cpp.expression(symcore::abs(sy::mul(s("x"), s("n")))), "fabs(((long long) n)*x)");
}

// Every integer symbol but an Int64 (or a 128-bit one) is read as a long long, so the
// arithmetic around it is 64-bit and signed as the symbolic layer's is; so are the integers C
// gives another type.
TEST(SymbolicPrinter, IntegersComputeIn64BitSignedArithmetic) {
    using types::PrimitiveType;
    SpellingFixture f;
    const std::pair<PrimitiveType, bool> kinds[] = {
        {PrimitiveType::Bool, true},   {PrimitiveType::Int8, true},
        {PrimitiveType::Int16, true},  {PrimitiveType::Int32, true},
        {PrimitiveType::UInt8, true},  {PrimitiveType::UInt16, true},
        {PrimitiveType::UInt32, true}, {PrimitiveType::UInt64, true},
        {PrimitiveType::Int64, false}, {PrimitiveType::Int128, false},
        {PrimitiveType::UInt128, false},
    };
    for (const auto& [kind, widened] : kinds) {
        const std::string name = std::string("v_") + types::primitive_type_to_string(kind);
        f.function.add_transient(name, types::Scalar(kind));
        const std::string read = widened ? "((long long) " + name + ")" : name;
        SCOPED_TRACE(name);
        EXPECT_NE(f.cpp.expression(sy::mul(s(name), s("m"))).find(read), std::string::npos);
        EXPECT_EQ(f.c.expression(s(name)), read);
    }
    // A literal's absolute value is that literal: the conditional would compute in int.
    EXPECT_EQ(f.cpp.expression(sy::abs(num(-2147483647))), "2147483647");
    EXPECT_EQ(f.cpp.expression(sy::mul(num(3), sy::trunc_i32(s("i")))),
              "3*((long long) ((int) ((unsigned int) ((unsigned long long) (i)))))");
}

TEST(SymbolicPrinter, DoublesReadBackExactly) {
    SpellingFixture f;
    for (double v : {0.1, 1.0 / 3.0, 2.0 / 3.0, 1e-300, 123456789.125, 6.02214076e23,
                     -2.5e-7, 0.30000000000000004}) {
        std::string text = f.c.expression(symcore::real_double(v));
        EXPECT_EQ(std::strtod(text.c_str(), nullptr), v) << text;
        EXPECT_NE(text.find_first_of(".e"), std::string::npos) << text;
    }
}

TEST(SymbolicPrinter, Failures) {
    SpellingFixture f;
    for (const codegen::LanguageExtension* ext :
         {static_cast<const codegen::LanguageExtension*>(&f.cpp),
          static_cast<const codegen::LanguageExtension*>(&f.c)}) {
        SCOPED_TRACE(ext->language());
        expect_throw_message<std::runtime_error>(
            [&] { ext->expression(sy::dynamic_sizeof(sy::symbol("p"))); },
            "Unsupported function symbol: dynamic_sizeof");
        expect_throw_message<std::runtime_error>(
            [&] { ext->expression(symcore::function_symbol("f", {s("a"), s("b")})); },
            "Unsupported function symbol: f");
        // A plain "sizeof" (as a substitution leaves it) no longer knows its type.
        EXPECT_THROW(ext->expression(symcore::function_symbol("sizeof", {})), std::bad_cast);
        for (const char* name : {"null", "NULL", "nullptr"}) {
            expect_throw_message<InvalidVELKException>(
                [&] { ext->expression(symcore::symbol(name)); },
                std::string(name) + " is not a valid symbol");
        }
        EXPECT_THROW(ext->expression(symcore::complex_infinity()), symcore::NotSupportedError);
        // A parsed call with the wrong number of arguments would drop or invent an operand.
        EXPECT_THROW(ext->expression(symcore::function_symbol("idiv", {s("a")})),
                     std::runtime_error);
        EXPECT_THROW(ext->expression(symcore::function_symbol("idiv", {s("a"), s("b"), s("c")})),
                     std::runtime_error);
        EXPECT_THROW(ext->expression(symcore::function_symbol("malloc_usable_size",
                                                              {sy::add(s("p"), num(1))})),
                     std::runtime_error);
    }
}

} // namespace
} // namespace velk::test_support
