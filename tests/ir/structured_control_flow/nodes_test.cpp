/*
 * Checks the control flow nodes one kind at a time: how sequences and branches pair up their two
 * parallel lists, how a loop passes its id and span on to its body, and what validation refuses.
 * The tests build small trees with append and add_case, and reach into the lists through
 * SequenceLists and IfElseLists where they need a state in which the two lists disagree.
 * Validation runs against a TreeFunction, whose containers decide which names a Return may use.
 * Several nodes break two rules at once, so the expected message also fixes which check comes
 * first.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "ir/structured_control_flow/block.h"
#include "ir/structured_control_flow/break.h"
#include "ir/structured_control_flow/continue.h"
#include "ir/structured_control_flow/if_else.h"
#include "ir/structured_control_flow/return.h"
#include "ir/structured_control_flow/sequence.h"
#include "ir/structured_control_flow/while.h"
#include "tree_fixture.h"
#include "types/scalar.h"

namespace velk {
namespace {

using namespace test_support;
using symbolic::symbol;
using types::PrimitiveType;
using types::Scalar;

// The index of a child and the index of its transition are the same number, and at(k) returns the
// two as one pair, so either element can be used to find a position.
TEST(Sequence, AtAndIndexFollowTheLists) {
    TreeFunction f;
    sc::Sequence& s = f.root();
    auto& first = append(s, std::make_unique<sc::Break>(1, DebugInfo()));
    auto& second = append(s, std::make_unique<sc::Continue>(3, DebugInfo()));
    EXPECT_EQ(s.size(), 2u);
    EXPECT_EQ(&s.at(1).first, &second);
    EXPECT_EQ(s.index(first), 0);
    EXPECT_EQ(s.index(second), 1);
    EXPECT_EQ(s.index(s.at(1).second), 1);
    EXPECT_EQ(&s.at(1).second.parent(), &s);

    // Neither element was put into s, though the transition names s as its parent. The answer -1
    // therefore has to come from searching the lists, not from the parent link.
    sc::Break stranger(9, DebugInfo());
    sc::Transition other(10, DebugInfo(), s);
    EXPECT_EQ(s.index(stranger), -1);
    EXPECT_EQ(s.index(other), -1);
    EXPECT_THROW(s.at(2), std::out_of_range);
    // A child without its transition is out of range too.
    SequenceLists::transitions(s).pop_back();
    EXPECT_THROW(s.at(1), std::out_of_range);
    EXPECT_NO_THROW(s.at(0));
}

// The builder's editing primitives keep child i next to transition i and refuse positions
// past the end before changing anything.
struct SequenceEditing : sc::Sequence {
    // C++ lets a derived class name a protected member only through itself, so the pointer is
    // formed as &SequenceEditing::insert_child. Its type still belongs to the base, which is why
    // it can be applied to a plain Sequence that is no SequenceEditing.
    static sc::ControlFlowNode& insert(sc::Sequence& s, std::size_t position,
                                       std::unique_ptr<sc::ControlFlowNode> c,
                                       std::unique_ptr<sc::Transition> t) {
        return (s.*(&SequenceEditing::insert_child))(position, std::move(c), std::move(t));
    }
    static auto take(sc::Sequence& s, std::size_t index) {
        return (s.*(&SequenceEditing::take_child))(index);
    }
    static void remove(sc::Sequence& s, std::size_t index) {
        (s.*(&SequenceEditing::remove_child))(index);
    }
};

// Gives access to remove_case by the same member pointer route as SequenceEditing; no object of
// this type is created.
struct IfElseEditing : sc::IfElse {
    static void remove(sc::IfElse& n, std::size_t index) {
        (n.*(&IfElseEditing::remove_case))(index);
    }
};

TEST(Sequence, EditingPrimitivesKeepTheListsAligned) {
    TreeFunction f;
    sc::Sequence& s = f.root();
    // The transitions start out with this unrelated sequence as parent, so the parent check in the
    // loop below proves that insertion points them at s.
    sc::Sequence other(50, DebugInfo());
    auto transition = [&](std::uint64_t id) {
        return std::make_unique<sc::Transition>(id, DebugInfo(), other);
    };
    // Child 1 goes in first, child 3 is put before it, and child 5 lands at position 2, which
    // equals the size and so appends: the order is 3, 1, 5. Each transition has its child's id
    // plus one, which exposes any slip between the lists.
    SequenceEditing::insert(s, 0, std::make_unique<sc::Break>(1, DebugInfo()), transition(2));
    SequenceEditing::insert(s, 0, std::make_unique<sc::Break>(3, DebugInfo()), transition(4));
    SequenceEditing::insert(s, 2, std::make_unique<sc::Break>(5, DebugInfo()), transition(6));
    ASSERT_EQ(s.size(), 3u);
    const std::uint64_t order[] = {3, 1, 5};
    for (std::size_t k = 0; k < 3; ++k) {
        EXPECT_EQ(s.at(k).first.element_id(), order[k]);
        EXPECT_EQ(s.at(k).second.element_id(), order[k] + 1);
        EXPECT_EQ(&s.at(k).second.parent(), &s);
    }
    EXPECT_THROW(
        SequenceEditing::insert(s, 4, std::make_unique<sc::Break>(7, DebugInfo()), transition(8)),
        std::out_of_range);
    // Inserting at 3 would be allowed with three children, but taking and removing need an
    // existing element, so for them 3 is already out of range.
    EXPECT_THROW(SequenceEditing::take(s, 3), std::out_of_range);
    EXPECT_THROW(SequenceEditing::remove(s, 3), std::out_of_range);
    EXPECT_EQ(s.size(), 3u);

    // Taking hands the caller ownership of both the child and its transition. From 3, 1, 5 this
    // leaves 3, 5, and removing index 0 then leaves 5 alone.
    auto [child, taken] = SequenceEditing::take(s, 1);
    EXPECT_EQ(child->element_id(), 1u);
    EXPECT_EQ(taken->element_id(), 2u);
    SequenceEditing::remove(s, 0);
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s.at(0).first.element_id(), 5u);
    EXPECT_NO_THROW(s.validate(f));

    sc::IfElse branch(9, DebugInfo());
    add_case(branch, symbolic::__true__());
    EXPECT_THROW(IfElseEditing::remove(branch, 1), std::out_of_range);
    EXPECT_EQ(branch.size(), 1u);
    IfElseEditing::remove(branch, 0);
    EXPECT_EQ(branch.size(), 0u);
}

TEST(Sequence, EmptyValidatesAndMismatchIsFoundBeforeChildren) {
    TreeFunction f;
    EXPECT_NO_THROW(f.root().validate(f));
    // This Return names a container the function does not have and would be refused by itself. The
    // message about the counts shows that the lengths are compared before a child is visited.
    append(f.root(), std::make_unique<sc::Return>(1, DebugInfo(), "missing"));
    append(f.root(), std::make_unique<sc::Break>(3, DebugInfo()));
    SequenceLists::transitions(f.root()).pop_back();
    expect_invalid([&] { f.root().validate(f); },
                   "Sequence must have the same number of children and transitions");
}

// A loop uses up two ids, its own and the next one for its body: 7 gives 8. Code that numbers
// elements must not hand out the second id again.
TEST(While, BodyTakesTheNextIdAndTheSpan) {
    DebugInfo span("a.py", "f", 3, 1, 9, 4);
    sc::While w(7, span);
    EXPECT_EQ(w.element_id(), 7u);
    EXPECT_EQ(w.root().element_id(), 8u);
    EXPECT_EQ(w.root().debug_info().filename(), "a.py");
    EXPECT_EQ(w.root().debug_info().start_line(), 3u);
    EXPECT_EQ(w.root().debug_info().end_column(), 4u);
    EXPECT_EQ(w.root().size(), 0u);
}

TEST(Block, GraphMustNameTheBlock) {
    TreeFunction f;
    // A block built on its own does not link its graph back to itself; set_parent has to be called
    // before it validates. No parent and a different block as parent are refused with the same
    // message.
    sc::Block loose(1, DebugInfo());
    EXPECT_EQ(loose.dataflow().get_parent(), nullptr);
    expect_invalid([&] { loose.validate(f); },
                   "Block::validate: Dataflow parent does not point to self");
    sc::Block other(2, DebugInfo());
    loose.dataflow().set_parent(&other);
    expect_invalid([&] { loose.validate(f); },
                   "Block::validate: Dataflow parent does not point to self");
    loose.dataflow().set_parent(&loose);
    EXPECT_NO_THROW(loose.validate(f));
}

TEST(IfElse, Validation) {
    TreeFunction f;
    f.add_container("i", Scalar(PrimitiveType::Int64));
    f.add_container("n", Scalar(PrimitiveType::Int64));
    auto i = symbol("i");
    auto n = symbol("n");
    // The number of cases is kept apart from the conditions so that a row can make the two lists
    // differ in length. An empty message means the node must pass.
    struct Case {
        const char* name;
        std::vector<symbolic::Condition> conditions;
        std::size_t cases;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"no cases", {}, 0, ""},
        {"two guarded cases", {symbolic::Lt(i, n), symbolic::Ge(i, n)}, 2, ""},
        {"constant condition", {symbolic::__true__()}, 1, ""},
        {"more cases than conditions",
         {symbolic::Lt(i, n)},
         2,
         "IfElse: Number of cases must be equal to number of conditions"},
        {"more conditions than cases",
         {symbolic::Lt(i, n), symbolic::Ge(i, n)},
         1,
         "IfElse: Number of cases must be equal to number of conditions"},
        {"empty condition", {symbolic::Condition()}, 1, "IfElse: Conditions cannot be null"},
        {"integer condition",
         {forced_condition(symbolic::add(i, symbolic::one()))},
         1,
         "IfElse: Conditions must be boolean expressions"},
        {"empty condition before count",
         {symbolic::Condition()},
         3,
         "IfElse: Conditions cannot be null"},
    };
    // The last row breaks two rules, with one null condition against three cases. Its message
    // shows that null conditions are reported before the counts are compared.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sc::IfElse node(1, DebugInfo());
        for (std::size_t k = 0; k < c.cases; ++k) {
            IfElseLists::cases(node).push_back(std::make_unique<sc::Sequence>(2 + k, DebugInfo()));
        }
        // The lists are filled directly because add_case takes a case together with its condition
        // and so could not produce unequal lengths.
        IfElseLists::conditions(node) = c.conditions;
        if (c.message.empty()) {
            EXPECT_NO_THROW(node.validate(f));
        } else {
            expect_invalid([&] { node.validate(f); }, c.message);
        }
    }
}

TEST(IfElse, CasesAreValidatedBeforeConditions) {
    TreeFunction f;
    sc::IfElse node(1, DebugInfo());
    // The null condition is an error as well, but the Return inside the case is the one reported.
    auto& branch = add_case(node, symbolic::Condition());
    append(branch, std::make_unique<sc::Return>(3, DebugInfo(), "y"));
    expect_invalid([&] { node.validate(f); },
                   "Return node with data 'y' does not correspond to any container");
}

TEST(IfElse, AtIsRangeChecked) {
    sc::IfElse node(1, DebugInfo());
    auto& first = add_case(node, symbolic::__true__());
    EXPECT_EQ(&node.at(0).first, &first);
    EXPECT_TRUE(symbolic::is_true(node.at(0).second));
    EXPECT_THROW(node.at(1), std::out_of_range);
    // The case itself is still there; without a condition at the same index there is no pair to
    // return, so index 0 is now out of range.
    IfElseLists::conditions(node).clear();
    EXPECT_THROW(node.at(0), std::out_of_range);
}

TEST(IfElse, IsComplete) {
    auto i = symbol("i");
    auto n = symbol("n");
    struct Case {
        const char* name;
        std::vector<symbolic::Condition> conditions;
        bool complete;
    };
    // Complete means that some case is taken whatever the values are. With n = 5, i = 5 meets
    // neither i < 5 nor i > 5, so the gap row is incomplete, and a node with no cases takes none.
    const std::vector<Case> cases = {
        {"no cases", {}, false},
        {"split at n", {symbolic::Lt(i, n), symbolic::Ge(i, n)}, true},
        {"gap at n", {symbolic::Lt(i, n), symbolic::Gt(i, n)}, false},
        {"single true", {symbolic::__true__()}, true},
        {"single guard", {symbolic::Lt(i, n)}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sc::IfElse node(1, DebugInfo());
        for (const auto& condition : c.conditions) add_case(node, condition);
        EXPECT_EQ(node.is_complete(), c.complete);
    }
}

TEST(IfElse, ReplaceReachesCasesAndConditions) {
    auto i = symbol("i");
    auto j = symbol("j");
    auto n = symbol("n");
    sc::IfElse node(1, DebugInfo());
    auto& branch = add_case(node, symbolic::Lt(i, n));
    append(branch, std::make_unique<sc::Return>(3, DebugInfo(), "i"));
    add_case(node, symbolic::Ge(i, n));
    // One call on the branch has to reach both conditions and, through the sequence of the first
    // case, the container name held by the Return.
    node.replace(i, j);
    EXPECT_TRUE(symbolic::eq(node.at(0).second, symbolic::Lt(j, n)));
    EXPECT_TRUE(symbolic::eq(node.at(1).second, symbolic::Ge(j, n)));
    EXPECT_EQ(static_cast<sc::Return&>(branch.at(0).first).data(), "j");
}

TEST(Return, Validation) {
    TreeFunction f{Scalar(PrimitiveType::Double)};
    f.add_container("x", Scalar(PrimitiveType::Double));
    Scalar int32(PrimitiveType::Int32);
    // An initializer list cannot give up move-only elements such as unique_ptr, so the rows are
    // added one by one. Node k belongs to message k, and add must extend both vectors together.
    std::vector<std::pair<const char*, std::unique_ptr<sc::Return>>> nodes;
    std::vector<std::string> messages;
    auto add = [&](const char* name, std::unique_ptr<sc::Return> node, std::string message) {
        nodes.emplace_back(name, std::move(node));
        messages.push_back(std::move(message));
    };
    add("no value", std::make_unique<sc::Return>(1, DebugInfo(), ""),
        "Return node without data in a function returning Scalar(Double)");
    add("container", std::make_unique<sc::Return>(1, DebugInfo(), "x"), "");
    add("missing container", std::make_unique<sc::Return>(1, DebugInfo(), "y"),
        "Return node with data 'y' does not correspond to any container");
    add("constant", std::make_unique<sc::Return>(1, DebugInfo(), "1", int32), "");
    // Passing a type makes the Return a constant, whose text must not match a container. The same
    // x passes above as data, where it must match one.
    add("constant named like a container", std::make_unique<sc::Return>(1, DebugInfo(), "x", int32),
        "Return node with constant data 'x' cannot correspond to any container");
    for (std::size_t k = 0; k < nodes.size(); ++k) {
        SCOPED_TRACE(nodes[k].first);
        if (messages[k].empty()) {
            EXPECT_NO_THROW(nodes[k].second->validate(f));
        } else {
            expect_invalid([&] { nodes[k].second->validate(f); }, messages[k]);
        }
    }
}

TEST(Return, KindsAndReplace) {
    Scalar int32(PrimitiveType::Int32);
    sc::Return data(1, DebugInfo(), "x");
    sc::Return constant(2, DebugInfo(), "x", int32);
    EXPECT_TRUE(data.is_data());
    EXPECT_FALSE(data.is_constant());
    EXPECT_EQ(data.type(), nullptr);
    EXPECT_TRUE(constant.is_constant());
    ASSERT_NE(constant.type(), nullptr);
    EXPECT_TRUE(*constant.type() == int32);
    // The types compare equal but the addresses differ: the node holds its own copy, not a pointer
    // to the caller's object.
    EXPECT_NE(constant.type(), &int32);

    // Only a matching name is rewritten, so replacing y leaves x alone. A constant keeps its text
    // even when it spells the replaced symbol, because it refers to no container.
    data.replace(symbol("y"), symbol("z"));
    EXPECT_EQ(data.data(), "x");
    data.replace(symbol("x"), symbol("y"));
    EXPECT_EQ(data.data(), "y");
    constant.replace(symbol("x"), symbol("y"));
    EXPECT_EQ(constant.data(), "x");
}

}  // namespace
}  // namespace velk
