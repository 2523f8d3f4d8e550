#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ir/structured_control_flow/break.h"
#include "ir/structured_control_flow/for.h"
#include "ir/structured_control_flow/return.h"
#include "ir/structured_control_flow/while.h"
#include "ir/structured_velk.h"
#include "tree_fixture.h"
#include "types/array.h"
#include "types/scalar.h"

namespace velk {
namespace {

using namespace test_support;
using symbolic::symbol;
using types::PrimitiveType;
using types::Scalar;

TEST(StructuredVELK, NewFunctionHasAnEmptyRootWithIdZero) {
    for (const StringEnum& type : {FunctionType_CPU.get(), FunctionType_NV_GLOBAL.get()}) {
        SCOPED_TRACE(type.value());
        StructuredVELK f("f", type);
        EXPECT_EQ(f.root().element_id(), 0u);
        EXPECT_EQ(f.root().size(), 0u);
        EXPECT_EQ(f.element_counter(), 0u);
        EXPECT_FALSE(f.root().debug_info().has());
        EXPECT_TRUE(f.return_type() == Scalar(PrimitiveType::Void));
        EXPECT_NO_THROW(f.validate());
    }
    StructuredVELK g("g", FunctionType_CPU, Scalar(PrimitiveType::Int32));
    EXPECT_TRUE(g.return_type() == Scalar(PrimitiveType::Int32));
}

// Each case breaks a valid function in one place; validation must name exactly that fault.
// The tree: root { block; for i { while { block; break } }; if (i < n) { } ; return "" }.
struct BrokenTree {
    const char* name;
    std::function<void(TreeFunction&, sc::Sequence& loop_body)> breakage;
    std::string message;
};

void build_valid(TreeFunction& f, sc::Sequence*& loop_body) {
    auto i = symbol("i");
    auto n = symbol("n");
    f.add_container("i", Scalar(PrimitiveType::Int64));
    f.add_container("n", Scalar(PrimitiveType::Int64));
    f.add_container("x", Scalar(PrimitiveType::Double));
    append(f.root(), std::make_unique<sc::Block>(1, DebugInfo()));
    auto& loop = append(
        f.root(), std::make_unique<sc::For>(3, DebugInfo(), i, symbolic::zero(),
                                            symbolic::add(i, symbolic::one()), symbolic::Lt(i, n)));
    auto& w = append(loop.root(), std::make_unique<sc::While>(6, DebugInfo()));
    append(w.root(), std::make_unique<sc::Block>(9, DebugInfo()), {{i, symbolic::add(i, n)}});
    append(w.root(), std::make_unique<sc::Break>(11, DebugInfo()));
    auto& branch = append(f.root(), std::make_unique<sc::IfElse>(13, DebugInfo()));
    add_case(branch, symbolic::Lt(i, n));
    append(f.root(), std::make_unique<sc::Return>(16, DebugInfo(), ""));
    loop_body = &loop.root();
}

TEST(StructuredVELK, ValidationReportsTheBrokenPart) {
    auto i = symbol("i");
    const std::vector<BrokenTree> cases = {
        {"root without transition",
         [](TreeFunction& f, sc::Sequence&) { SequenceLists::transitions(f.root()).pop_back(); },
         "Sequence must have the same number of children and transitions"},
        {"nested sequence without transition",
         [](TreeFunction&, sc::Sequence& body) { SequenceLists::transitions(body).pop_back(); },
         "Sequence must have the same number of children and transitions"},
        {"block graph unlinked",
         [](TreeFunction& f, sc::Sequence&) {
             static_cast<sc::Block&>(f.root().at(0).first).dataflow().set_parent(nullptr);
         },
         "Block::validate: Dataflow parent does not point to self"},
        {"transition to a double",
         [](TreeFunction& f, sc::Sequence&) {
             f.root().at(0).second.assignments()[symbol("x")] = symbolic::one();
         },
         "Assignment - LHS: must be integer type"},
        {"transition reads a double",
         [i](TreeFunction& f, sc::Sequence&) {
             f.root().at(0).second.assignments()[i] = symbol("x");
         },
         "Assignment - RHS: must evaluate to integer type"},
        {"transition to an unknown container",
         [](TreeFunction&, sc::Sequence& body) {
             body.at(0).second.assignments()[symbol("m")] = symbolic::one();
         },
         "Symbol m in transition 0 is not a container of the function"},
        {"transition with empty value",
         [i](TreeFunction& f, sc::Sequence&) {
             f.root().at(1).second.assignments()[i] = symbolic::Expression();
         },
         "Transition: Assignments cannot have null expressions"},
        {"loop without update",
         [](TreeFunction& f, sc::Sequence&) {
             // The loop is the second child of the root.
             auto& loop = static_cast<sc::StructuredLoop&>(f.root().at(1).first);
             auto& lists = SequenceLists::children(f.root());
             lists[1] = std::make_unique<sc::For>(3, DebugInfo(), loop.indvar(), loop.init(),
                                                  symbolic::Expression(), loop.condition());
         },
         "StructuredLoop: Update expression cannot be null"},
        {"if-else with an empty condition",
         [](TreeFunction& f, sc::Sequence&) {
             IfElseLists::conditions(static_cast<sc::IfElse&>(f.root().at(2).first))[0] =
                 symbolic::Condition();
         },
         "IfElse: Conditions cannot be null"},
        {"if-else case without condition",
         [](TreeFunction& f, sc::Sequence&) {
             IfElseLists::conditions(static_cast<sc::IfElse&>(f.root().at(2).first)).clear();
         },
         "IfElse: Number of cases must be equal to number of conditions"},
        {"return of a missing container",
         [](TreeFunction& f, sc::Sequence&) {
             SequenceLists::children(f.root())[3] =
                 std::make_unique<sc::Return>(16, DebugInfo(), "y");
         },
         "Return node with data 'y' does not correspond to any container"},
        {"two faults: the first child's wins",
         [](TreeFunction& f, sc::Sequence& body) {
             static_cast<sc::Block&>(f.root().at(0).first).dataflow().set_parent(nullptr);
             SequenceLists::transitions(body).pop_back();
         },
         "Block::validate: Dataflow parent does not point to self"},
        {"two faults: children before transitions",
         [](TreeFunction& f, sc::Sequence&) {
             f.root().at(0).second.assignments()[symbol("x")] = symbolic::one();
             SequenceLists::children(f.root())[3] =
                 std::make_unique<sc::Return>(16, DebugInfo(), "y");
         },
         "Return node with data 'y' does not correspond to any container"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TreeFunction f;
        sc::Sequence* body = nullptr;
        build_valid(f, body);
        ASSERT_NO_THROW(f.validate());
        c.breakage(f, *body);
        expect_invalid([&] { f.validate(); }, c.message);
    }
}

TEST(StructuredVELK, UnknownFunctionTypeIsReportedBeforeTheTree) {
    TreeFunction f(StringEnum("GPU"));
    append(f.root(), std::make_unique<sc::Block>(1, DebugInfo()));
    SequenceLists::transitions(f.root()).clear();
    expect_invalid([&] { f.validate(); }, "Function type must be CPU or NV_GLOBAL");
}

TEST(StructuredVELK, ReplaceReachesTheWholeTree) {
    TreeFunction f;
    sc::Sequence* body = nullptr;
    build_valid(f, body);
    auto i = symbol("i");
    auto j = symbol("j");
    f.root().replace(i, j);
    auto& loop = static_cast<sc::StructuredLoop&>(f.root().at(1).first);
    EXPECT_TRUE(symbolic::eq(loop.indvar(), j));
    auto& w = static_cast<sc::While&>(loop.root().at(0).first);
    const auto& assignments = w.root().at(0).second.assignments();
    ASSERT_EQ(assignments.count(j), 1u);
    EXPECT_TRUE(symbolic::eq(assignments.at(j), symbolic::add(j, symbol("n"))));
    auto& branch = static_cast<sc::IfElse&>(f.root().at(2).first);
    EXPECT_TRUE(symbolic::eq(branch.at(0).second, symbolic::Lt(j, symbol("n"))));
}

}  // namespace
}  // namespace velk
