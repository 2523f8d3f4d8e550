/*
 * Checks that the symbolic layer's builder and C printer are each one shared object, and what they
 * hold or print.
 */
#include "builder/symbolic_builder.h"

#include <gtest/gtest.h>

#include <string>

#include "codegen/language_extensions/c_symbolic_printer.h"

namespace velk {
namespace {

TEST(ProcessWideBuilder, EmptyCPUStateMachine) {
    VELK& function = symbolic::builder().subject();
    EXPECT_EQ(&function, &symbolic::builder().subject());
    EXPECT_EQ(function.name(), "velk");
    EXPECT_EQ(function.type(), FunctionType_CPU);
    // Holds only while nothing else in the process adds states to this shared function.
    EXPECT_TRUE(function.states().empty());
    EXPECT_TRUE(function.containers().empty());
}

TEST(ProcessWideBuilder, PrinterWritesPlainMinAndMax) {
    auto x = symbolic::symbol("x");
    auto y = symbolic::symbol("y");
    auto& printer = symbolic::c_printer();
    EXPECT_EQ(&printer, &symbolic::c_printer());
    EXPECT_EQ(printer.apply(symbolic::min(x, y)), "min(x, y)");
    // The constant prints first although add receives y first.
    EXPECT_EQ(printer.apply(symbolic::max(x, symbolic::add(y, symbolic::one()))),
              "max(x, 1 + y)");
}

}  // namespace
}  // namespace velk
