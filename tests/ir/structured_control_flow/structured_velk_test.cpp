/*
 * Validates whole functions and pins the exact message for each kind of fault, then checks that a
 * replacement at the root reaches nested nodes. Most faults start from one valid tree, which a
 * case breaks through direct access to the node lists before validation runs again. The return
 * tests instead vary the declared result type over a one-statement function. Because messages are
 * compared as text, the tests also fix which fault is reported when a tree has several.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ir/structured_control_flow/break.h"
#include "ir/structured_control_flow/continue.h"
#include "ir/structured_control_flow/for.h"
#include "ir/structured_control_flow/return.h"
#include "ir/structured_control_flow/while.h"
#include "ir/structured_velk.h"
#include "symbolic/special_functions.h"
#include "tree_fixture.h"
#include "types/array.h"
#include "types/pointer.h"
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
        // The root itself has id 0 and the counter also starts at 0, so creating the root does not
        // advance it.
        EXPECT_EQ(f.root().element_id(), 0u);
        EXPECT_EQ(f.root().size(), 0u);
        EXPECT_EQ(f.element_counter(), 0u);
        EXPECT_FALSE(f.root().debug_info().has());
        // Without a third constructor argument the function returns void.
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
    // The function gives access to the root, and loop_body to the sequence inside the for, so a
    // case can break either level.
    std::function<void(TreeFunction&, sc::Sequence& loop_body)> breakage;
    std::string message;
};

// Fills f with the tree and sets loop_body to the for's body. The pointer refers into a node that
// f owns, so it holds only as long as that loop stays in the tree. Cases address the root's
// children by position: block 0, loop 1, if-else 2, return 3.
void build_valid(TreeFunction& f, sc::Sequence*& loop_body) {
    auto i = symbol("i");
    auto n = symbol("n");
    f.add_container("i", Scalar(PrimitiveType::Int64));
    f.add_container("n", Scalar(PrimitiveType::Int64));
    f.add_container("x", Scalar(PrimitiveType::Double));
    f.add_container("p", types::Pointer(Scalar(PrimitiveType::Double)));
    append(f.root(), std::make_unique<sc::Block>(1, DebugInfo()));
    auto& loop = append(
        f.root(), std::make_unique<sc::For>(3, DebugInfo(), i, symbolic::zero(),
                                            symbolic::add(i, symbolic::one()), symbolic::Lt(i, n)));
    auto& w = append(loop.root(), std::make_unique<sc::While>(6, DebugInfo()));
    // This assignment, i = i + n, lies two loops deep; the replacement test reads it to see that
    // nested transitions are reached.
    append(w.root(), std::make_unique<sc::Block>(9, DebugInfo()), {{i, symbolic::add(i, n)}});
    append(w.root(), std::make_unique<sc::Break>(11, DebugInfo()));
    auto& branch = append(f.root(), std::make_unique<sc::IfElse>(13, DebugInfo()));
    add_case(branch, symbolic::Lt(i, n));
    // Empty data means a return without a value, which fits the void result type of f.
    append(f.root(), std::make_unique<sc::Return>(16, DebugInfo(), ""));
    loop_body = &loop.root();
}

// Puts a loop over indvar in place of the fixture's, keeping its start.
void replace_loop(TreeFunction& f, const std::string& indvar, const symbolic::Expression& update,
                  const symbolic::Condition& condition = {}) {
    auto& loop = static_cast<sc::StructuredLoop&>(f.root().at(1).first);
    // The new loop is complete before the old one is destroyed, so reading init and condition from
    // the old one is fine. The new body is empty: the while and its break go with the old loop,
    // and a pointer to the old body must not be used afterwards. The transition list is untouched,
    // so the counts still match.
    SequenceLists::children(f.root())[1] = std::make_unique<sc::For>(
        3, DebugInfo(), symbol(indvar), loop.init(), update,
        condition.is_null() ? loop.condition() : condition);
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
             // The append helper linked the graph to its block; clearing the link breaks this one
             // rule and leaves the lists intact.
             static_cast<sc::Block&>(f.root().at(0).first).dataflow().set_parent(nullptr);
         },
         "Block::validate: Dataflow parent does not point to self"},
        {"transition to a double",
         [](TreeFunction& f, sc::Sequence&) {
             // The container x exists but is a double, so the lookup succeeds and the type check
             // is what fails.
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
             // The name m is not in the container table. The 0 in the message is the id that the
             // append helper gives its transitions, not a position in the list.
             body.at(0).second.assignments()[symbol("m")] = symbolic::one();
         },
         "Symbol m in transition 0 is not a container of the function"},
        {"transition with empty value",
         [i](TreeFunction& f, sc::Sequence&) {
             // A default-constructed expression is null, so the key i is present but has no value.
             f.root().at(1).second.assignments()[i] = symbolic::Expression();
         },
         "Transition: Assignments cannot have null expressions"},
        {"loop without update",
         [](TreeFunction& f, sc::Sequence&) {
             // The loop is the second child of the root.
             auto& loop = static_cast<sc::StructuredLoop&>(f.root().at(1).first);
             auto& lists = SequenceLists::children(f.root());
             // Only the child is exchanged and its transition stays, so the count check passes and
             // validation gets as far as the missing update.
             lists[1] = std::make_unique<sc::For>(3, DebugInfo(), loop.indvar(), loop.init(),
                                                  symbolic::Expression(), loop.condition());
         },
         "StructuredLoop: Update expression cannot be null"},
        {"if-else with an empty condition",
         [](TreeFunction& f, sc::Sequence&) {
             // The list keeps its single entry, now null. Removing the entry would trip the count
             // check instead, as the next case does.
             IfElseLists::conditions(static_cast<sc::IfElse&>(f.root().at(2).first))[0] =
                 symbolic::Condition();
         },
         "IfElse: Conditions cannot be null"},
        {"if-else case without condition",
         [](TreeFunction& f, sc::Sequence&) {
             // Leaves one case against zero conditions.
             IfElseLists::conditions(static_cast<sc::IfElse&>(f.root().at(2).first)).clear();
         },
         "IfElse: Number of cases must be equal to number of conditions"},
        {"return of a missing container",
         [](TreeFunction& f, sc::Sequence&) {
             SequenceLists::children(f.root())[3] =
                 std::make_unique<sc::Return>(16, DebugInfo(), "y");
         },
         "Return node with data 'y' does not correspond to any container"},
        // What compilers refuse or C computes otherwise than the analyses read it.
        {"break outside a loop",
         [](TreeFunction& f, sc::Sequence&) {
             // The append helper also adds a transition, so the sequence stays well formed and
             // only the position of the break is wrong.
             append(f.root(), std::make_unique<sc::Break>(20, DebugInfo()));
         },
         "Break 20 is not inside a loop"},
        {"continue in a branch outside loops",
         [](TreeFunction& f, sc::Sequence&) {
             // The if-else stands beside the for, not inside it, so being nested in a branch does
             // not count as being in a loop.
             append(static_cast<sc::IfElse&>(f.root().at(2).first).at(0).first,
                    std::make_unique<sc::Continue>(21, DebugInfo()));
         },
         "Continue 21 is not inside a loop"},
        {"pointer as loop variable",
         [](TreeFunction& f, sc::Sequence&) { replace_loop(f, "p", symbol("p")); },
         "Symbol p in loop 3 is not an integer: Pointer(Scalar(Double))"},
        {"pointer as loop bound",
         [i](TreeFunction& f, sc::Sequence&) {
             // The variable and the update are valid here, so the pointer is found in the
             // condition.
             replace_loop(f, "i", symbolic::add(i, symbolic::one()), symbolic::Lt(i, symbol("p")));
         },
         "Symbol p in loop 3 is not an integer: Pointer(Scalar(Double))"},
        {"step of one half",
         [i](TreeFunction& f, sc::Sequence&) {
             // The message names the constant 1/2 alone, not the whole update i + 1/2.
             replace_loop(f, "i", symbolic::add(i, symcore::rational(1, 2)));
         },
         "Non-integer value in loop 3: 1/2"},
        {"bound divided by zero",
         [i](TreeFunction& f, sc::Sequence&) {
             // The division stays in the expression as idiv(n, 0) instead of being folded away, so
             // validation can find and print it.
             replace_loop(f, "i", symbolic::add(i, symbolic::one()),
                          symbolic::Lt(i, symbolic::div(symbol("n"), symbolic::zero())));
         },
         "Division by zero in loop 3: idiv(n, 0)"},
        {"transition reads a pointer",
         [i](TreeFunction& f, sc::Sequence&) {
             // A pointer gets another message than the double above, which fails with the text
             // about the right side.
             f.root().at(1).second.assignments()[i] = symbol("p");
         },
         "Symbol p in transition 0 is not an integer: Pointer(Scalar(Double))"},
        {"if-else compares a pointer",
         [](TreeFunction& f, sc::Sequence&) {
             IfElseLists::conditions(static_cast<sc::IfElse&>(f.root().at(2).first))[0] =
                 symbolic::Lt(symbol("p"), symbol("n"));
         },
         "Symbol p in if-else 13 is not a number: Pointer(Scalar(Double))"},
        {"return of a value from a void function",
         [](TreeFunction& f, sc::Sequence&) {
             // The container x exists, so the missing-container check passes and the void result
             // type is what refuses it.
             SequenceLists::children(f.root())[3] =
                 std::make_unique<sc::Return>(16, DebugInfo(), "x");
         },
         "Return node with data 'x' returns a value from a function without one"},
        {"constant return from a void function",
         [](TreeFunction& f, sc::Sequence&) {
             // A constant has no container to take a type from, so the return carries its type as
             // the fourth argument.
             SequenceLists::children(f.root())[3] = std::make_unique<sc::Return>(
                 16, DebugInfo(), "1.0", Scalar(PrimitiveType::Double));
         },
         "Return node with constant data '1.0' returns a value from a function without one"},
        {"two faults: the first child's wins",
         [](TreeFunction& f, sc::Sequence& body) {
             // The block is child 0 and the broken loop body belongs to child 1. Children are
             // validated in order, so the block's message comes first.
             static_cast<sc::Block&>(f.root().at(0).first).dataflow().set_parent(nullptr);
             SequenceLists::transitions(body).pop_back();
         },
         "Block::validate: Dataflow parent does not point to self"},
        {"two faults: children before transitions",
         [](TreeFunction& f, sc::Sequence&) {
             // The broken transition follows child 0 and the broken return is child 3, yet the
             // return is reported: a sequence validates its children before its transitions.
             f.root().at(0).second.assignments()[symbol("x")] = symbolic::one();
             SequenceLists::children(f.root())[3] =
                 std::make_unique<sc::Return>(16, DebugInfo(), "y");
         },
         "Return node with data 'y' does not correspond to any container"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case changes its tree, so each one gets a fresh function.
        TreeFunction f;
        sc::Sequence* body = nullptr;
        build_valid(f, body);
        // Validating before the breakage proves that the error below comes from the breakage and
        // not from the tree it started with.
        ASSERT_NO_THROW(f.validate());
        c.breakage(f, *body);
        expect_invalid([&] { f.validate(); }, c.message);
    }
}

// A return statement compiles in the signature: C converts numbers into numbers, a pointer
// into an opaque pointer or one to the same type, an array into a pointer to its element.
TEST(StructuredVELK, ReturnsGiveWhatTheSignatureDeclares) {
    const Scalar i64(PrimitiveType::Int64);
    const Scalar f64(PrimitiveType::Double);
    const types::Pointer to_double(f64);
    struct Case {
        const char* name;
        std::unique_ptr<types::IType> result;
        // A factory is stored instead of the node, because std::function must be copyable and a
        // captured unique_ptr would not be.
        std::function<std::unique_ptr<sc::Return>()> statement;
        std::string message;  // empty: accepted
    };
    auto data = [](const char* name) {
        return [name] { return std::make_unique<sc::Return>(1, DebugInfo(), name); };
    };
    // The type is captured by reference, so it must outlive the call in the loop below; to_double
    // lives until the end of the test.
    auto constant = [](const char* text, const types::IType& type) {
        return [text, &type] { return std::make_unique<sc::Return>(1, DebugInfo(), text, type); };
    };
    // A Case holds a unique_ptr and can only be moved, while an initializer list would have to
    // copy it, so the rows are pushed one by one.
    std::vector<Case> cases;
    cases.push_back({"a double as an integer", i64.clone(), data("x"), ""});
    cases.push_back({"an array as a pointer", to_double.clone(), data("a"), ""});
    cases.push_back({"a pointer as an opaque pointer", types::Pointer().clone(), data("p"), ""});
    cases.push_back({"the null pointer", to_double.clone(), constant("__tovan_nullptr", to_double),
                     ""});
    cases.push_back({"a pointer as an integer", i64.clone(), data("p"),
                     "Return node with data 'p' of type Pointer(Scalar(Double)) does not convert "
                     "to the return type Scalar(Int64)"});
    cases.push_back({"an integer as a pointer", to_double.clone(), data("n"),
                     "Return node with data 'n' of type Scalar(Int64) does not convert to the "
                     "return type Pointer(Scalar(Double))"});
    // Both sides are pointers, but one points to Double and the other to Int64, so the element
    // types are compared too.
    cases.push_back({"a pointer to another type", types::Pointer(i64).clone(), data("p"),
                     "Return node with data 'p' of type Pointer(Scalar(Double)) does not convert "
                     "to the return type Pointer(Scalar(Int64))"});
    cases.push_back({"the null pointer as a number", f64.clone(),
                     constant("__tovan_nullptr", to_double),
                     "Return node with constant data '__tovan_nullptr' of type "
                     "Pointer(Scalar(Double)) does not convert to the return type "
                     "Scalar(Double)"});
    cases.push_back({"nothing from a function with a result", f64.clone(), data(""),
                     "Return node without data in a function returning Scalar(Double)"});
    // The container a has exactly the declared type, so this row shows that the result type itself
    // is refused, whatever is returned.
    cases.push_back({"an array type", std::make_unique<types::Array>(f64, symbolic::integer(4)),
                     data("a"),
                     "Return type Array(Scalar(Double)) is not a scalar, pointer or structure"});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TreeFunction f(*c.result);
        f.add_container("n", i64);
        f.add_container("x", f64);
        f.add_container("p", to_double);
        f.add_container("a", types::Array(f64, symbolic::integer(4)));
        append(f.root(), c.statement());
        // Accepted rows expect an empty text from error_of, so one comparison covers both
        // outcomes.
        EXPECT_EQ(error_of([&] { f.validate(); }), c.message);
    }
}

TEST(StructuredVELK, UnknownFunctionTypeIsReportedBeforeTheTree) {
    TreeFunction f(StringEnum("GPU"));
    append(f.root(), std::make_unique<sc::Block>(1, DebugInfo()));
    // One child without a transition would fail validation too; the expected message shows that
    // the function type is checked first.
    SequenceLists::transitions(f.root()).clear();
    expect_invalid([&] { f.validate(); }, "Function type must be CPU or NV_GLOBAL");
}

TEST(StructuredVELK, ReplaceReachesTheWholeTree) {
    TreeFunction f;
    sc::Sequence* body = nullptr;
    build_valid(f, body);
    auto i = symbol("i");
    auto j = symbol("j");
    // Starts at the root only; the checks below follow the change into the for, the transition
    // inside the while and the if-else condition.
    f.root().replace(i, j);
    auto& loop = static_cast<sc::StructuredLoop&>(f.root().at(1).first);
    EXPECT_TRUE(symbolic::eq(loop.indvar(), j));
    auto& w = static_cast<sc::While&>(loop.root().at(0).first);
    const auto& assignments = w.root().at(0).second.assignments();
    // Stops the test here if the key was not renamed, since at(j) below would throw.
    ASSERT_EQ(assignments.count(j), 1u);
    EXPECT_TRUE(symbolic::eq(assignments.at(j), symbolic::add(j, symbol("n"))));
    auto& branch = static_cast<sc::IfElse&>(f.root().at(2).first);
    EXPECT_TRUE(symbolic::eq(branch.at(0).second, symbolic::Lt(j, symbol("n"))));
}

}  // namespace
}  // namespace velk
