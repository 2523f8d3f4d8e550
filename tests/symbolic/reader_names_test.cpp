#include "symbolic/reader_names.h"

#include <gtest/gtest.h>

#include <string>

#include "symbolic/special_functions.h"

namespace velk {
namespace symbolic {
namespace {

// The name of the function symbol e is, or "" when e is something else.
std::string called_name(const Expression& e) {
    const auto* call = dynamic_cast<const symcore::FunctionSymbol*>(e.get());
    return call == nullptr ? "" : call->get_name();
}

bool reads_as_own_symbol(const std::string& name) {
    const Expression e = parse(name);
    return symcore::is_a<symcore::Symbol>(*e) &&
           symcore::down_cast<symcore::Symbol>(*e).get_name() == name;
}

// The list follows the reader: exactly the constants stand alone as something other than a
// symbol of their name, and every name whose call reads as something other than a function
// symbol of that name is listed as a function.
TEST(ReaderNamesTest, TheListFollowsTheReader) {
    for (const std::string name :
         {"oo", "zoo", "True", "False", "true", "false", "max", "min", "And", "Or", "Xor", "Not",
          "abs", "fabs", "ceiling", "ceil", "truncate", "trunc", "idiv", "imod", "null",
          "__tovan_nullptr", "x", "Oo", "ooo", "Max", "TRUE", "floor", "sin", "pi", "E", "I",
          "inf", "nan"}) {
        const ReaderMeaning meaning = reader_meaning(name);
        EXPECT_EQ(!reads_as_own_symbol(name), meaning == ReaderMeaning::Constant) << name;
        const bool logical = name == "And" || name == "Or" || name == "Xor" || name == "Not";
        const Expression called = parse(name + (logical ? "(x < 1)" : "(x)"));
        if (called_name(called) != name) EXPECT_EQ(meaning, ReaderMeaning::Function) << name;
    }
}

// The function symbols the system writes and gives a meaning are listed too: a text holding
// them reads back as the same kind.
TEST(ReaderNamesTest, TheSystemsFunctionSymbolsAreListed) {
    const Symbol x = symbol("x");
    const Symbol p = symbol("p");
    for (const Expression& e :
         {parse("x % y"), symbolic::div(x, symbol("y")), symbolic::abs(x), zext_i64(x), trunc_i32(x),
          dynamic_sizeof(p), malloc_usable_size(p)}) {
        ASSERT_NE(called_name(e), "") << e->__str__();
        EXPECT_EQ(reader_meaning(called_name(e)), ReaderMeaning::Function) << e->__str__();
    }
    for (const std::string& name :
         {std::string("null"), std::string("NULL"), std::string("nullptr"), __nullptr__()->get_name()}) {
        EXPECT_EQ(reader_meaning(name), ReaderMeaning::ReservedSymbol) << name;
    }
}

} // namespace
} // namespace symbolic
} // namespace velk
