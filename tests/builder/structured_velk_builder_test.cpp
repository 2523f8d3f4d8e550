/*
 * Pins down what StructuredVELKBuilder produces when it builds a function from nothing: the ids
 * its add calls draw, the links between nodes, transitions and data flow graphs, and who owns the
 * function. Insertion calls and broken functions run from tables, with a new builder for each
 * entry, so that entries cannot influence one another. Ids are compared as plain numbers, which
 * works because they come from a single counter in call order. The validation table depends on
 * validate() throwing at the first fault, and several entries plant two faults to fix the order in
 * which a function is checked.
 */
#include "builder/structured_velk_builder.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "builder/builder_fixture.h"
#include "ir/exceptions.h"
#include "types/array.h"
#include "types/pointer.h"
#include "types/reference.h"

namespace velk::builder {
namespace {

namespace scf = structured_control_flow;
using symbolic::Expression;
using symbolic::Symbol;
using test_support::child_ids;
using test_support::num;
using test_support::sym;
using test_support::transition_ids;
using types::PrimitiveType;
using types::Scalar;


// Throws std::bad_cast on a mismatch, which gtest reports as a failure of the running test. The
// result refers to the same object, so its address can be compared with that of the node the
// builder returned.
template <typename T>
T& as(scf::ControlFlowNode& node) {
    auto* cast = dynamic_cast<T*>(&node);
    if (!cast) throw std::bad_cast();
    return *cast;
}

// Returns the message of the InvalidVELKException that validate() throws, or an empty string if it
// accepts the function. Other exception types pass through and fail the calling test.
std::string validation_error(const StructuredVELK& function) {
    try {
        function.validate();
    } catch (const InvalidVELKException& e) {
        return e.what();
    }
    return "";
}

// A node takes its id first, a loop then takes one for its body, and the transition comes last; a
// case takes just one. That gives block 1 with transition 2, then for 3 with body 4 and transition
// 5, and later while 8 with body 9 and transition 10.
TEST(StructuredVELKBuilderTest, BuildsAFunctionWithTheFixedIdOrder) {
    StructuredVELKBuilder builder("f", FunctionType_CPU, Scalar(PrimitiveType::Int32));
    builder.add_container("N", Scalar(PrimitiveType::Int64), true);
    builder.add_container("i", Scalar(PrimitiveType::Int64));
    builder.add_container("j", Scalar(PrimitiveType::Int64));
    builder.add_container("r", Scalar(PrimitiveType::Int32));
    StructuredVELK& f = builder.subject();
    scf::Sequence& root = f.root();
    const DebugInfo span("f.py", "f", 3, 1, 9, 20);

    auto& block = builder.add_block(root, {{sym("j"), num(0)}}, span);
    auto& loop = builder.add_for(root, sym("i"), symbolic::Lt(sym("i"), sym("N")), num(0),
                                 symbolic::add(sym("i"), num(1)));
    // Comes after the loop's own transition 5, so the block is 6 and its transition 7: ids follow
    // the order of calls, not the nesting.
    auto& loop_block = builder.add_block(loop.root());
    auto& repeat = builder.add_while(root);
    auto& branch = builder.add_if_else(repeat.root());
    auto& done = builder.add_case(branch, symbolic::Ge(sym("j"), sym("N")));
    auto& leave = builder.add_break(done);
    auto& again = builder.add_case(branch, symbolic::Lt(sym("j"), sym("N")));
    // The assignment j = j + 1 belongs to the transition behind the continue, number 18, which
    // sits in the case and not in the while body.
    auto& next = builder.add_continue(again, {{sym("j"), symbolic::add(sym("j"), num(1))}});
    auto& ret = builder.add_return(root, "r");

    EXPECT_EQ(root.element_id(), 0u);
    EXPECT_EQ(child_ids(root), (std::vector<std::uint64_t>{1, 3, 8, 19}));
    // The gaps show the body ids: for 3 is followed by transition 5 and while 8 by transition 10,
    // because 4 and 9 went to the bodies.
    EXPECT_EQ(transition_ids(root), (std::vector<std::uint64_t>{2, 5, 10, 20}));
    EXPECT_EQ(loop.root().element_id(), 4u);
    EXPECT_EQ(child_ids(loop.root()), std::vector<std::uint64_t>{6});
    EXPECT_EQ(transition_ids(loop.root()), std::vector<std::uint64_t>{7});
    EXPECT_EQ(repeat.root().element_id(), 9u);
    EXPECT_EQ(child_ids(repeat.root()), std::vector<std::uint64_t>{11});
    EXPECT_EQ(transition_ids(repeat.root()), std::vector<std::uint64_t>{12});
    ASSERT_EQ(branch.size(), 2u);
    EXPECT_EQ(done.element_id(), 13u);
    EXPECT_EQ(leave.element_id(), 14u);
    EXPECT_EQ(done.at(0).second.element_id(), 15u);
    EXPECT_EQ(again.element_id(), 16u);
    EXPECT_EQ(next.element_id(), 17u);
    EXPECT_EQ(again.at(0).second.element_id(), 18u);
    EXPECT_EQ(ret.element_id(), 19u);
    // The call draws an id as well as reporting it, so the counter moves from 20 to 21 here.
    EXPECT_EQ(builder.new_element_id(), 21u);

    // The tree the calls describe, with the nodes the calls returned.
    EXPECT_EQ(&root.at(0).first, &block);
    // The cast checks the dynamic type, and the equal addresses show that the builder returned a
    // reference to the stored node and not to a copy.
    EXPECT_EQ(&as<scf::For>(root.at(1).first), &loop);
    EXPECT_EQ(&loop.root().at(0).first, &loop_block);
    EXPECT_EQ(&as<scf::While>(root.at(2).first), &repeat);
    EXPECT_EQ(&as<scf::IfElse>(repeat.root().at(0).first), &branch);
    EXPECT_EQ(&branch.at(0).first, &done);
    EXPECT_EQ(&branch.at(1).first, &again);
    EXPECT_TRUE(symbolic::eq(branch.at(1).second, symbolic::Lt(sym("j"), sym("N"))));
    EXPECT_EQ(&as<scf::Break>(done.at(0).first), &leave);
    EXPECT_EQ(&as<scf::Continue>(again.at(0).first), &next);
    EXPECT_EQ(as<scf::Return>(root.at(3).first).data(), "r");
    EXPECT_TRUE(ret.is_data());
    EXPECT_TRUE(symbolic::eq(loop.indvar(), sym("i")));
    EXPECT_TRUE(symbolic::eq(loop.init(), num(0)));
    EXPECT_TRUE(symbolic::eq(loop.update(), symbolic::add(sym("i"), num(1))));
    EXPECT_TRUE(symbolic::eq(loop.condition(), symbolic::Lt(sym("i"), sym("N"))));

    // Transitions: parent link, assignments, and the node's debug information.
    const scf::Transition& first = root.at(0).second;
    EXPECT_EQ(&first.parent(), &root);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_TRUE(symbolic::eq(first.assignments().at(sym("j")), num(0)));
    EXPECT_EQ(block.debug_info().start_line(), 3u);
    EXPECT_EQ(first.debug_info().end_column(), 20u);
    // The parent of a transition is the sequence that holds it, here the case, and not the if-else
    // around that case.
    EXPECT_EQ(&again.at(0).second.parent(), &again);
    EXPECT_EQ(again.at(0).second.size(), 1u);
    // The for was added without assignments. It still has a transition, which is merely empty.
    EXPECT_TRUE(root.at(1).second.empty());

    // The graph inside a block points back to that block. Two blocks are checked, one in the root
    // and one in a loop body.
    EXPECT_EQ(block.dataflow().get_parent(), &block);
    EXPECT_EQ(loop_block.dataflow().get_parent(), &loop_block);
    EXPECT_NO_THROW(f.validate());
}

TEST(StructuredVELKBuilderTest, MapAndConstantReturnIds) {
    StructuredVELKBuilder builder("f", FunctionType_CPU, Scalar(PrimitiveType::Int32));
    builder.add_container("i", Scalar(PrimitiveType::Int64));
    scf::Sequence& root = builder.subject().root();
    auto schedule = scf::ScheduleType_Sequential::create();
    // An extra property, to show that add_map keeps the properties of a schedule along with its
    // value.
    schedule.properties()["threads"] = "4";
    auto& map = builder.add_map(root, sym("i"), symbolic::Lt(sym("i"), num(8)), num(0),
                                symbolic::add(sym("i"), num(1)), schedule);
    auto& sequence = builder.add_sequence(map.root());
    auto& ret = builder.add_constant_return(root, "1", Scalar(PrimitiveType::Int32));
    // A map is numbered like the other loops: map 1, body 2, transition 3. The sequence inside it
    // then takes 4 and its transition 5, which makes the return 6.
    EXPECT_EQ(map.element_id(), 1u);
    EXPECT_EQ(map.root().element_id(), 2u);
    EXPECT_EQ(root.at(0).second.element_id(), 3u);
    EXPECT_EQ(sequence.element_id(), 4u);
    EXPECT_EQ(ret.element_id(), 6u);
    EXPECT_EQ(map.schedule_type().value(), "SEQUENTIAL");
    EXPECT_EQ(map.schedule_type().properties().at("threads"), "4");
    // Has to hold before type() is dereferenced on the next line, hence an ASSERT, which ends the
    // test on failure.
    ASSERT_TRUE(ret.is_constant());
    EXPECT_EQ(*ret.type(), Scalar(PrimitiveType::Int32));
    EXPECT_EQ(builder.subject().return_type(), Scalar(PrimitiveType::Int32));
    EXPECT_NO_THROW(builder.subject().validate());
}

// One member of the insertion family, run next to `child` of `parent`.
struct Insertion {
    std::string name;
    // True if the new node goes behind the anchor; the test then expects it at index 3 instead of
    // 0.
    bool after;
    // True if the new node is a loop. Its body takes id 12, which moves the transition from 12 to
    // 13.
    bool loop;
    // True if the call passes the single assignment k = 7. Otherwise the overload without
    // assignments runs, and the transition must be empty.
    bool with_assignments;
    // Takes the builder, the parent sequence, the child to insert next to and the debug
    // information. The result is a base class reference, so that calls creating different node
    // types fit one signature.
    std::function<scf::ControlFlowNode&(StructuredVELKBuilder&, scf::Sequence&,
                                        scf::ControlFlowNode&, const DebugInfo&)>
        run;
};

// The lambdas capture by value because they run after this function has returned, when its locals
// assign, cond and next are gone. A capture by reference would dangle.
std::vector<Insertion> insertions() {
    const scf::Assignments assign{{sym("k"), num(7)}};
    auto cond = [] { return symbolic::Lt(sym("i"), num(4)); };
    auto next = [] { return symbolic::add(sym("i"), num(1)); };
    using B = StructuredVELKBuilder;
    using S = scf::Sequence;
    using C = scf::ControlFlowNode;
    using D = DebugInfo;
    // An entry gives the name, the flags after, loop and with_assignments, and the call. The
    // lambdas spell out the return type C& because a deduced one would drop the reference and lose
    // the node in the tree.
    return {
        {"sequence_before", false, false, true,
         [=](B& b, S& p, C& c, const D& d) -> C& {
             return b.add_sequence_before(p, c, assign, d);
         }},
        {"sequence_after", true, false, true,
         [=](B& b, S& p, C& c, const D& d) -> C& { return b.add_sequence_after(p, c, assign, d); }},
        {"sequence_before_plain", false, false, false,
         [=](B& b, S& p, C& c, const D& d) -> C& { return b.add_sequence_before(p, c, d); }},
        {"block_before", false, false, true,
         [=](B& b, S& p, C& c, const D& d) -> C& { return b.add_block_before(p, c, assign, d); }},
        {"block_after", true, false, true,
         [=](B& b, S& p, C& c, const D& d) -> C& { return b.add_block_after(p, c, assign, d); }},
        {"block_before_plain", false, false, false,
         [=](B& b, S& p, C& c, const D& d) -> C& { return b.add_block_before(p, c, d); }},
        {"block_after_plain", true, false, false,
         [=](B& b, S& p, C& c, const D& d) -> C& { return b.add_block_after(p, c, d); }},
        {"if_else_before", false, false, true,
         [=](B& b, S& p, C& c, const D& d) -> C& { return b.add_if_else_before(p, c, assign, d); }},
        {"if_else_after", true, false, true,
         [=](B& b, S& p, C& c, const D& d) -> C& { return b.add_if_else_after(p, c, assign, d); }},
        {"if_else_before_plain", false, false, false,
         [=](B& b, S& p, C& c, const D& d) -> C& { return b.add_if_else_before(p, c, d); }},
        {"for_before", false, true, true,
         [=](B& b, S& p, C& c, const D& d) -> C& {
             // The loop header comes between the anchor and the assignments, as induction
             // variable, condition, initial value and update: i starts at 0 and grows by 1 while i
             // < 4.
             return b.add_for_before(p, c, sym("i"), cond(), num(0), next(), assign, d);
         }},
        {"for_after", true, true, true,
         [=](B& b, S& p, C& c, const D& d) -> C& {
             return b.add_for_after(p, c, sym("i"), cond(), num(0), next(), assign, d);
         }},
        {"map_before", false, true, true,
         [=](B& b, S& p, C& c, const D& d) -> C& {
             // A map takes its header in the same order as a for, with the schedule between the
             // update and the assignments.
             return b.add_map_before(p, c, sym("i"), cond(), num(0), next(),
                                     scf::ScheduleType_Sequential::create(), assign, d);
         }},
        {"map_after", true, true, true,
         [=](B& b, S& p, C& c, const D& d) -> C& {
             return b.add_map_after(p, c, sym("i"), cond(), num(0), next(),
                                    scf::ScheduleType_Sequential::create(), assign, d);
         }},
    };
}

TEST(StructuredVELKBuilderTest, InsertionNextToAChild) {
    const DebugInfo span("f.py", 5, 1, 5, 9);
    for (const auto& insertion : insertions()) {
        SCOPED_TRACE(insertion.name);
        // Root children: blocks 1, 3, 5 with transitions 2, 4, 6; `other` holds block 8.
        StructuredVELKBuilder builder("f", FunctionType_CPU);
        builder.add_container("i", Scalar(PrimitiveType::Int64));
        builder.add_container("k", Scalar(PrimitiveType::Int64));
        scf::Sequence& root = builder.subject().root();
        auto& first = builder.add_block(root);
        builder.add_block(root);
        // Block 5 is the last block but not the last child, since a sequence is added behind it.
        // Inserting after this block can therefore be told apart from appending to the root.
        auto& last = builder.add_block(root);
        auto& other = builder.add_sequence(root);
        // The sequence took 7 and its transition 8, so this block is 9 with transition 10. It is a
        // grandchild of the root, so a search that went below the direct children would wrongly
        // accept it.
        auto& stranger = builder.add_block(other); // ids 7 and 8, 9 and 10

        // A child of another sequence is refused before anything is drawn or changed.
        try {
            insertion.run(builder, root, stranger, span);
            ADD_FAILURE() << "inserted next to a stranger";
        } catch (const InvalidVELKException& e) {
            EXPECT_STREQ(e.what(), "StructuredVELKBuilder: Child not found");
        }
        // Still 10, so the child is looked up before ids are drawn, and a refused call leaves no
        // gap in the numbering. The successful call below can then count on 11.
        EXPECT_EQ(builder.subject().element_counter(), 10u);
        EXPECT_EQ(root.size(), 4u);

        // Before the first child, or after the last block.
        scf::ControlFlowNode& anchor = insertion.after ? static_cast<scf::ControlFlowNode&>(last)
                                                       : static_cast<scf::ControlFlowNode&>(first);
        // Block 5 sits at index 2, so inserting after it gives index 3 and pushes the sequence to
        // 4. Inserting before block 1 gives index 0.
        const std::size_t position = insertion.after ? 3 : 0;
        scf::ControlFlowNode& added = insertion.run(builder, root, anchor, span);
        ASSERT_EQ(root.size(), 5u);
        EXPECT_EQ(&root.at(position).first, &added);
        const scf::Transition& transition = root.at(position).second;
        EXPECT_EQ(&transition.parent(), &root);
        EXPECT_EQ(added.element_id(), 11u);
        // A loop takes 11, its body 12 and its transition 13. The other nodes have no body id to
        // draw, so their transition is 12.
        EXPECT_EQ(transition.element_id(), insertion.loop ? 13u : 12u);
        if (insertion.loop) EXPECT_EQ(as<scf::StructuredLoop>(added).root().element_id(), 12u);
        EXPECT_EQ(transition.size(), insertion.with_assignments ? 1u : 0u);
        EXPECT_EQ(added.debug_info().start_line(), 5u);
        EXPECT_EQ(transition.debug_info().start_line(), 5u);
        // Taken by the block entries: an inserted block needs its data flow graph linked back to
        // it just as an appended one does.
        if (auto* block = dynamic_cast<scf::Block*>(&added)) {
            EXPECT_EQ(block->dataflow().get_parent(), block);
        }
        EXPECT_EQ(builder.new_element_id(), insertion.loop ? 14u : 13u);
        EXPECT_NO_THROW(builder.subject().validate());
    }
}

// The if-else takes 1 and its transition 2, so the cases are 3 and 4 and the counter ends at 4. If
// a case drew a transition too, the second one would be 5.
TEST(StructuredVELKBuilderTest, AddCaseDrawsOneIdAndNoTransition) {
    StructuredVELKBuilder builder("f", FunctionType_CPU);
    builder.add_container("i", Scalar(PrimitiveType::Int64));
    auto& branch = builder.add_if_else(builder.subject().root());
    const auto condition = symbolic::Eq(sym("i"), num(0));
    auto& first = builder.add_case(branch, condition);
    // The negation of the first condition, so the two together cover every value of i. The
    // is_complete() check at the end rests on this pair.
    auto& second = builder.add_case(branch, symbolic::Not(condition));
    EXPECT_EQ(first.element_id(), 3u);
    EXPECT_EQ(second.element_id(), 4u);
    EXPECT_EQ(first.size(), 0u);
    ASSERT_EQ(branch.size(), 2u);
    EXPECT_EQ(&branch.at(1).first, &second);
    EXPECT_TRUE(symbolic::eq(branch.at(1).second, symbolic::Not(condition)));
    EXPECT_EQ(builder.subject().element_counter(), 4u);
    EXPECT_TRUE(branch.is_complete());
}

TEST(StructuredVELKBuilderTest, OwnershipAndMove) {
    // Owning: move() hands the function out once; a second move() returns nothing.
    StructuredVELKBuilder owning("f", FunctionType_CPU);
    owning.add_block(owning.subject().root());
    std::unique_ptr<StructuredVELK> moved = owning.move();
    ASSERT_NE(moved, nullptr);
    EXPECT_EQ(moved->name(), "f");
    EXPECT_EQ(moved->root().size(), 1u);
    // The first call gave the function away, so a caller that may come second has to be ready for
    // a null result instead of an exception.
    EXPECT_EQ(owning.move(), nullptr);

    // Taking over a uniquely owned function empties the handle.
    StructuredVELKBuilder taking(std::move(moved));
    // The function has changed hands without being rebuilt: the caller's handle is null, and the
    // block added through the first builder is still in the root.
    EXPECT_EQ(moved, nullptr);
    EXPECT_EQ(taking.subject().root().size(), 1u);
    std::unique_ptr<StructuredVELK> back = taking.move();

    // Borrowing: edits reach the function, move() is refused, and the function outlives the
    // builder.
    {
        // Built from a reference, so no ownership passes. The handle back still owns the function
        // and has to outlive this builder.
        StructuredVELKBuilder borrowing(*back);
        EXPECT_EQ(&borrowing.subject(), back.get());
        // function() gives the same object as subject(), seen through its base class.
        EXPECT_EQ(&borrowing.function(), static_cast<Function*>(back.get()));
        borrowing.add_return(borrowing.subject().root(), "");
        try {
            borrowing.move();
            ADD_FAILURE() << "a borrowing builder moved its function";
        } catch (const InvalidVELKException& e) {
            EXPECT_STREQ(e.what(), "StructuredVELKBuilder: Cannot move a non-owned VELK");
        }
        // The first builder drew 1 and 2 for the block, and the return added here drew 3 and 4.
        // The numbering continues because the counter belongs to the function and not to the
        // builder, so ids stay unique when another builder takes over. The refused move() did not
        // alter it.
        EXPECT_EQ(back->element_counter(), 4u);
    }
    EXPECT_EQ(back->root().size(), 2u);
    EXPECT_NO_THROW(back->validate());
}

// The smallest Int64 fits, though C has no literal for it (the printers write an expression).
TEST(StructuredVELKBuilderTest, SmallestInt64IsValidEverywhere) {
    // This is -2^63, the lower end of the Int64 range. The table of broken functions expects the
    // value one below it to be refused, so the two tests mark the limit from both sides.
    const Expression smallest = symbolic::parse("-9223372036854775807 - 1");
    StructuredVELKBuilder builder("f", FunctionType_CPU);
    builder.add_container("N", Scalar(PrimitiveType::Int64), true);
    builder.add_container("i", Scalar(PrimitiveType::Int64));
    scf::Sequence& root = builder.subject().root();
    // Places the value inside a nested expression, the max in the condition, and also alone as the
    // initial value.
    builder.add_for(root, sym("i"), symbolic::Lt(sym("i"), symbolic::max(sym("N"), smallest)),
                    smallest, symbolic::add(sym("i"), num(1)));
    // Conditions of an if-else and assignments on transitions have their own range errors, as the
    // message prefixes in the table below show, so the value is tried in both places too.
    builder.add_case(builder.add_if_else(root), symbolic::Lt(smallest, sym("N")));
    builder.add_block(root, {{sym("i"), symbolic::add(sym("N"), smallest)}});
    EXPECT_NO_THROW(builder.subject().validate());
}

// A minimally broken function and the one message validation must give for it. Where two
// faults are present, the message shows which one validation meets first.
struct Broken {
    std::string name;
    // Adds the fault to a function that already has the containers N, i, x, A and rp. The second
    // argument is the root sequence.
    std::function<void(StructuredVELKBuilder&, scf::Sequence&)> build;
    std::string message;
    // Last and with a default, so that an entry can leave it out unless the function type is
    // itself the fault.
    std::string type = "CPU";
};

TEST(StructuredVELKBuilderTest, ValidationReportsTheFirstFault) {
    auto lt = [](const char* a, const char* b) { return symbolic::Lt(sym(a), sym(b)); };
    auto inc = [](const char* a) { return symbolic::add(sym(a), num(1)); };
    // A default-constructed expression serves as the null expression that the checks for missing
    // parts report.
    const Expression none;
    // About 10^20, which is above even the unsigned 64-bit maximum of 18446744073709551615, so
    // neither a signed nor an unsigned 64-bit integer can hold it.
    const Expression huge = symbolic::parse("99999999999999999999");
    // One below the smallest Int64, -9223372036854775808.
    const Expression below = symbolic::parse("-9223372036854775809");
    // The first entry has two faults, the type GPU and a return of an unknown container. The
    // expected message shows that the type is checked before the tree.
    const std::vector<Broken> cases = {
        {"function type before the tree",
         [](auto& b, auto& root) { b.add_return(root, "missing"); },
         "Function type must be CPU or NV_GLOBAL", "GPU"},
        {"transition assigns a double",
         [](auto& b, auto& root) {
             // x is a scalar, so it passes the check on the kind of type and fails on being a
             // Double.
             b.add_block(root, {{sym("x"), num(1)}});
         },
         "Assignment - LHS: must be integer type"},
        {"transition assigns an array",
         [](auto& b, auto& root) {
             b.add_block(root, {{sym("A"), num(1)}});
         },
         "Assignment - LHS: must be scalar type or a reference thereof"},
        {"transition assigns through a reference to a pointer",
         [](auto& b, auto& root) {
             // A reference may be assigned through, but rp refers to a pointer and not to a
             // scalar, which has a message of its own.
             b.add_block(root, {{sym("rp"), num(1)}});
         },
         "Assignment - LHS: must be a reference to a scalar type"},
        {"transition assigns an unknown symbol",
         [](auto& b, auto& root) {
             // The block took id 1 and its transition 2, hence the 2 in the message.
             b.add_block(root, {{sym("u"), num(1)}});
         },
         "Symbol u in transition 2 is not a container of the function"},
        {"transition reads a double",
         [](auto& b, auto& root) {
             b.add_block(root, {{sym("i"), sym("x")}});
         },
         "Assignment - RHS: must evaluate to integer type"},
        {"transition reads an array",
         [](auto& b, auto& root) {
             b.add_block(root, {{sym("i"), sym("A")}});
         },
         "Assignment - RHS: must evaluate to integer or pointer type"},
        {"transition with an empty value",
         [&](auto& b, auto& root) {
             // u is not a container either, yet the null value is what gets reported, so it is
             // checked before the symbol is looked up.
             b.add_block(root, {{sym("u"), none}});
         },
         "Transition: Assignments cannot have null expressions"},
        {"loop without induction variable",
         [&](auto& b, auto& root) { b.add_for(root, Symbol(), lt("i", "N"), num(0), inc("i")); },
         "StructuredLoop: Induction variable cannot be null"},
        {"loop without initial value",
         [&](auto& b, auto& root) {
             auto& loop = b.add_for(root, sym("i"), lt("i", "N"), none, inc("i"));
             // A second fault, inside the body. The expected message names the initial value, so a
             // loop's header is checked before its body.
             b.add_return(loop.root(), "missing");
         },
         "StructuredLoop: Initialization expression cannot be null"},
        {"map without update nor condition",
         [&](auto& b, auto& root) {
             // Condition and update are both missing. The update is the one reported, so it is
             // checked first; the next entry leaves out the condition alone to reach its message.
             b.add_map(root, sym("i"), symbolic::Condition(), num(0), none,
                       scf::ScheduleType_Sequential::create());
         },
         "StructuredLoop: Update expression cannot be null"},
        {"loop without condition",
         [&](auto& b, auto& root) {
             b.add_for(root, sym("i"), symbolic::Condition(), num(0), inc("i"));
         },
         "StructuredLoop: Condition expression cannot be null"},
        {"fault in a loop body",
         [&](auto& b, auto& root) {
             auto& loop = b.add_while(root);
             // The while itself is sound, so the fault is found only by descending into its body.
             b.add_block(loop.root(), {{sym("x"), num(0)}});
         },
         "Assignment - LHS: must be integer type"},
        {"children before transitions",
         [](auto& b, auto& root) {
             b.add_block(root, {{sym("x"), num(1)}});
             // The transition in front of this return is faulty too, since it assigns to a Double.
             // The return is reported first, so a sequence validates its children before it turns
             // to their transitions.
             b.add_return(root, "missing");
         },
         "Return node with data 'missing' does not correspond to any container"},
        {"if-else cases before conditions",
         [](auto& b, auto& root) {
             auto& branch = b.add_if_else(root);
             // An if-else keeps a similar order: the contents of the case are checked before the
             // null condition attached to it.
             b.add_return(b.add_case(branch, symbolic::Condition()), "missing");
         },
         "Return node with data 'missing' does not correspond to any container"},
        {"if-else without condition",
         [](auto& b, auto& root) { b.add_case(b.add_if_else(root), symbolic::Condition()); },
         "IfElse: Conditions cannot be null"},
        // C has no literal for these: clang refuses them or reads them as unsigned.
        {"loop bound beyond 64 bits",
         [&](auto& b, auto& root) {
             // The constant sits inside the comparison, so the range check has to search the whole
             // expression and not just its top.
             b.add_for(root, sym("i"), symbolic::Lt(sym("i"), huge), num(0), inc("i"));
         },
         "StructuredLoop: Integer constant 99999999999999999999 does not fit in 64 bits"},
        {"loop start below the smallest 64-bit value",
         [&](auto& b, auto& root) {
             b.add_for(root, sym("i"), lt("i", "N"), below, inc("i"));
         },
         "StructuredLoop: Integer constant -9223372036854775809 does not fit in 64 bits"},
        {"condition beyond 64 bits",
         [&](auto& b, auto& root) {
             b.add_case(b.add_if_else(root), symbolic::Lt(sym("N"), huge));
         },
         "IfElse: Integer constant 99999999999999999999 does not fit in 64 bits"},
        // A symbol that names nothing of the function would compile into whatever the
        // included headers declare under that name.
        {"loop bound naming no container",
         [&](auto& b, auto& root) {
             b.add_for(root, sym("i"), symbolic::Lt(sym("i"), sym("RAND_MAX")), num(0), inc("i"));
         },
         "Symbol RAND_MAX in loop 1 is not a container of the function"},
        {"condition naming no container",
         [&](auto& b, auto& root) {
             // N is a container, which leaves EOF as the one unknown symbol. The if-else is the
             // first element after the root, hence the 1 in the message.
             b.add_case(b.add_if_else(root), symbolic::Lt(sym("N"), sym("EOF")));
         },
         "Symbol EOF in if-else 1 is not a container of the function"},
        {"array size naming no container",
         [&](auto& b, auto&) {
             // The tree stays empty: the fault lies in a container's type, so validation must read
             // the symbols in array sizes as well as those in the tree.
             b.add_container("B", types::Array(Scalar(PrimitiveType::Int64), sym("M_PI")));
         },
         "Symbol M_PI in the type of container B is not a container of the function"},
        {"transition beyond 64 bits",
         [&](auto& b, auto& root) { b.add_block(root, {{sym("i"), symbolic::add(sym("N"), huge)}}); },
         "Transition: Integer constant 99999999999999999999 does not fit in 64 bits"},
    };
    for (const auto& broken : cases) {
        SCOPED_TRACE(broken.name);
        StructuredVELKBuilder builder("f", FunctionType(broken.type));
        // These containers are shared by the entries and must be valid by themselves. A, for
        // instance, is sized by N, which exists; otherwise a complaint about A could hide the
        // planted fault.
        builder.add_container("N", Scalar(PrimitiveType::Int64), true);
        builder.add_container("i", Scalar(PrimitiveType::Int64));
        builder.add_container("x", Scalar(PrimitiveType::Double));
        builder.add_container("A", types::Array(Scalar(PrimitiveType::Int64), sym("N")));
        builder.add_container("rp", codegen::Reference(types::Pointer()));
        broken.build(builder, builder.subject().root());
        // A function that passes validation yields an empty string, which no entry expects, so a
        // check that has gone missing fails here as well.
        EXPECT_EQ(validation_error(builder.subject()), broken.message);
    }
}

} // namespace
} // namespace velk::builder
