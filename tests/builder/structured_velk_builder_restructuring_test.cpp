/*
 * Exercises edits that rearrange a finished tree: moving and removing children and cases, wrapping
 * the root, turning a while into a for and a for into a map, replacing loop headers, and renaming
 * containers. Tests usually start from a fresh Tree, whose ids follow from the order of its
 * builder calls, and compare lists of child and transition ids, so a wrong order or a lost
 * transition shows up directly. The element counter reveals whether an edit drew ids. A table of
 * refused edits checks that children, transitions and counter are as before once the exception is
 * caught.
 */
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "builder/builder_fixture.h"
#include "builder/structured_velk_builder.h"
#include "ir/exceptions.h"
#include "types/pointer.h"

namespace velk::builder {
namespace {

namespace scf = structured_control_flow;
namespace df = data_flow;
using test_support::child_ids;
using test_support::num;
using test_support::sym;
using test_support::transition_ids;
using types::PrimitiveType;
using types::Scalar;

// root: block 1 (t 2), block 3 (t 4), for 5 [body 6] (t 7) holding block 8 (t 9) and
// sequence 10 (t 11); if-else 12 (t 13) with case 14 holding block 15 (t 16);
// while 17 [body 18] (t 19) holding blocks 20 (t 21) and 22 (t 23).
struct Tree {
    // Must stay the first member: f and root below are initialised from it, and members are
    // initialised in declaration order. The raw pointers refer to nodes of this builder's
    // function, so they must not be used once the Tree is gone.
    StructuredVELKBuilder builder{"f", FunctionType_CPU};
    StructuredVELK& f = builder.subject();
    scf::Sequence& root = f.root();
    scf::Block* b1;
    scf::Block* b3;
    scf::For* loop;
    scf::Block* b8;
    scf::Sequence* s10;
    scf::IfElse* branch;
    scf::Sequence* case14;
    scf::While* repeat;

    // The order of these calls fixes the ids the tests compare. A block, sequence or if-else draws
    // one id and then one for its transition, a loop draws an id for its body in between, as in 5,
    // 6, 7, and a case draws a single id. Adding or swapping a call here shifts the later numbers.
    Tree() {
        builder.add_container("N", Scalar(PrimitiveType::Int64), true);
        builder.add_container("i", Scalar(PrimitiveType::Int64));
        builder.add_container("x", Scalar(PrimitiveType::Double));
        // The one assignment in the tree, i = 0. It lets MovingChildren see that a transition
        // travels with its contents, and gives the renaming test an assigned symbol to follow.
        b1 = &builder.add_block(root, {{sym("i"), num(0)}});
        b3 = &builder.add_block(root);
        loop = &builder.add_for(root, sym("i"), symbolic::Lt(sym("i"), sym("N")), num(0),
                                symbolic::add(sym("i"), num(1)));
        b8 = &builder.add_block(loop->root());
        s10 = &builder.add_sequence(loop->root());
        branch = &builder.add_if_else(root);
        case14 = &builder.add_case(*branch, symbolic::Lt(sym("i"), sym("N")));
        builder.add_block(*case14);
        repeat = &builder.add_while(root);
        builder.add_block(repeat->root());
        builder.add_block(repeat->root());
    }
};

// The steps build on each other, so an index refers to the tree as the previous move left it: the
// child at root index 0 that goes into the loop body is block 3, not block 1.
TEST(StructuredVELKBuilderRestructuringTest, MovingChildren) {
    Tree t;
    // Within one sequence, to the end: the first child comes last with its transition.
    t.builder.move_child(t.root, 0, t.root);
    EXPECT_EQ(child_ids(t.root), (std::vector<std::uint64_t>{3, 5, 12, 17, 1}));
    EXPECT_EQ(transition_ids(t.root), (std::vector<std::uint64_t>{4, 7, 13, 19, 2}));
    EXPECT_EQ(t.root.at(4).second.size(), 1u);
    // And back up, to the second place: only the children in between shift.
    t.builder.move_child(t.root, 4, t.root, 1);
    // Index 4 to position 1 turns 3, 5, 12, 17, 1 into 3, 1, 5, 12, 17. Block 3, in front of the
    // target, keeps its place.
    EXPECT_EQ(child_ids(t.root), (std::vector<std::uint64_t>{3, 1, 5, 12, 17}));
    EXPECT_EQ(transition_ids(t.root), (std::vector<std::uint64_t>{4, 2, 7, 13, 19}));
    EXPECT_EQ(&t.root.at(1).second.parent(), &t.root);

    // Into a nested sequence, at a position.
    t.builder.move_child(t.root, 0, t.loop->root(), 1);
    EXPECT_EQ(child_ids(t.loop->root()), (std::vector<std::uint64_t>{8, 3, 10}));
    EXPECT_EQ(transition_ids(t.loop->root()), (std::vector<std::uint64_t>{9, 4, 11}));
    EXPECT_EQ(&t.builder.parent(*t.b3), &t.loop->root());

    // All children to the front of another sequence; the source is left empty.
    t.builder.move_children(t.repeat->root(), *t.case14, 0);
    EXPECT_EQ(child_ids(*t.case14), (std::vector<std::uint64_t>{20, 22, 15}));
    // Blocks 20 and 22 arrive in their old order with transitions 21 and 23, ahead of block 15,
    // which was there before.
    EXPECT_EQ(transition_ids(*t.case14), (std::vector<std::uint64_t>{21, 23, 16}));
    EXPECT_EQ(t.repeat->root().size(), 0u);
    EXPECT_EQ(&t.builder.parent(t.case14->at(1).first), t.case14);

    // From an empty source nothing changes; appending is the default.
    t.builder.move_children(t.repeat->root(), *t.case14);
    EXPECT_EQ(child_ids(*t.case14), (std::vector<std::uint64_t>{20, 22, 15}));
    t.builder.move_children(*t.case14, *t.s10);
    EXPECT_EQ(child_ids(*t.s10), (std::vector<std::uint64_t>{20, 22, 15}));
    EXPECT_EQ(transition_ids(*t.s10), (std::vector<std::uint64_t>{21, 23, 16}));
    EXPECT_EQ(&t.builder.parent(t.s10->at(2).first), t.s10);

    // Moves draw no ids: after six move calls the counter is still the 23 that the constructor
    // reached.
    EXPECT_EQ(t.f.element_counter(), 23u);
    EXPECT_NO_THROW(t.f.validate());
}

TEST(StructuredVELKBuilderRestructuringTest, RemovingChildrenAndCases) {
    Tree t;
    // Takes out block 3 together with transition 4. Later children slide down one index, while
    // their ids stay as they were.
    t.builder.remove_child(t.root, 1);
    EXPECT_EQ(child_ids(t.root), (std::vector<std::uint64_t>{1, 5, 12, 17}));
    EXPECT_EQ(transition_ids(t.root), (std::vector<std::uint64_t>{2, 7, 13, 19}));
    t.builder.add_case(*t.branch, symbolic::Ge(sym("i"), sym("N")));  // 24
    // The case and its condition leave as a pair. Case 24 slides to index 0 and must keep its own
    // Ge condition rather than inherit the Lt of case 14. From here on t.case14 must not be used.
    t.builder.remove_case(*t.branch, 0);
    ASSERT_EQ(t.branch->size(), 1u);
    EXPECT_EQ(t.branch->at(0).first.element_id(), 24u);
    EXPECT_TRUE(symbolic::eq(t.branch->at(0).second, symbolic::Ge(sym("i"), sym("N"))));
    t.builder.remove_children(t.loop->root());
    EXPECT_EQ(t.loop->root().size(), 0u);
    // The arguments are a start index and a count. From 1, 5, 12, 17 the call takes two children
    // starting at index 1, the for 5 and the if-else 12, so t.loop and t.branch must not be used
    // afterwards.
    t.builder.remove_children(t.root, 1, 2);
    EXPECT_EQ(child_ids(t.root), (std::vector<std::uint64_t>{1, 17}));
    EXPECT_EQ(transition_ids(t.root), (std::vector<std::uint64_t>{2, 19}));
    // A count of 0 is accepted even when the start equals the size, here 2, and changes nothing.
    t.builder.remove_children(t.root, 2, 0);
    EXPECT_EQ(t.root.size(), 2u);
    EXPECT_NO_THROW(t.f.validate());
}

TEST(StructuredVELKBuilderRestructuringTest, HoistRoot) {
    StructuredVELKBuilder builder("f", FunctionType_CPU);
    builder.add_block(builder.subject().root());
    // The block and its transition took ids 1 and 2. Raising the counter to 5 leaves a gap, which
    // shows that hoisting numbers its new elements from the counter: the new root becomes 6 and
    // the transition 7.
    builder.set_element_counter(5);
    scf::Sequence& old_root = builder.subject().root();
    const DebugInfo span("f.py", 1, 1, 9, 1);
    old_root.set_debug_info(span);
    // The old root is not rebuilt. The same object becomes the single child of a new sequence, so
    // the reference old_root stays usable.
    scf::Sequence& root = builder.hoist_root();
    EXPECT_EQ(&builder.subject().root(), &root);
    EXPECT_EQ(root.element_id(), 6u);
    ASSERT_EQ(root.size(), 1u);
    EXPECT_EQ(&root.at(0).first, &old_root);
    EXPECT_EQ(root.at(0).second.element_id(), 7u);
    EXPECT_EQ(&root.at(0).second.parent(), &root);
    EXPECT_EQ(root.debug_info().end_line(), 9u);
    EXPECT_EQ(root.at(0).second.debug_info().end_line(), 9u);
    EXPECT_EQ(builder.parent(old_root).element_id(), 6u);
    EXPECT_NO_THROW(builder.subject().validate());
}

TEST(StructuredVELKBuilderRestructuringTest, ConvertLoops) {
    Tree t;
    const auto condition = symbolic::Lt(sym("i"), num(10));
    const auto update = symbolic::add(sym("i"), num(2));
    // The while is child 4 of the root and its body holds blocks 20 and 22.
    scf::Transition& transition = t.root.at(4).second;
    // The for takes over index 4 and the very transition object of the while, so two ids are
    // enough, 24 for the loop and 25 for its body. The while has left the tree, so t.repeat must
    // not be used after this call.
    scf::For& loop =
        t.builder.convert_while(t.root, *t.repeat, sym("i"), condition, num(1), update);
    EXPECT_EQ(child_ids(t.root), (std::vector<std::uint64_t>{1, 3, 5, 12, 24}));
    EXPECT_EQ(&t.root.at(4).first, &loop);
    EXPECT_EQ(&t.root.at(4).second, &transition);
    EXPECT_EQ(loop.root().element_id(), 25u);
    EXPECT_EQ(child_ids(loop.root()), (std::vector<std::uint64_t>{20, 22}));
    EXPECT_EQ(transition_ids(loop.root()), (std::vector<std::uint64_t>{21, 23}));
    EXPECT_TRUE(symbolic::eq(loop.condition(), condition));
    EXPECT_TRUE(symbolic::eq(loop.init(), num(1)));
    EXPECT_TRUE(symbolic::eq(loop.update(), update));
    EXPECT_EQ(t.f.element_counter(), 25u);

    // The same exchange once more, with 26 for the map and 27 for its body. No schedule is passed,
    // and the map comes out as SEQUENTIAL. The header of the for is carried over, checked here
    // through its update.
    scf::Map& map = t.builder.convert_for(t.root, loop);
    EXPECT_EQ(map.element_id(), 26u);
    EXPECT_EQ(map.root().element_id(), 27u);
    EXPECT_EQ(map.schedule_type().value(), "SEQUENTIAL");
    EXPECT_TRUE(symbolic::eq(map.update(), update));
    EXPECT_EQ(child_ids(map.root()), (std::vector<std::uint64_t>{20, 22}));
    EXPECT_EQ(&t.root.at(4).second, &transition);
    EXPECT_EQ(&t.builder.parent(map), &t.root);
    EXPECT_EQ(&t.builder.parent(map.root().at(1).first), &map.root());
    // 28 follows directly on body 27, so neither conversion spent an id on a transition.
    EXPECT_EQ(t.builder.new_element_id(), 28u);
    EXPECT_NO_THROW(t.f.validate());
}

TEST(StructuredVELKBuilderRestructuringTest, UpdatingHeaders) {
    Tree t;
    // After the loop come induction variable, condition, initial value and update, replaced
    // together: the loop now counts N down from its own value while N > 0.
    t.builder.update_loop(*t.loop, sym("N"), symbolic::Gt(sym("N"), num(0)), sym("N"),
                          symbolic::sub(sym("N"), num(1)));
    EXPECT_TRUE(symbolic::eq(t.loop->indvar(), sym("N")));
    EXPECT_TRUE(symbolic::eq(t.loop->condition(), symbolic::Gt(sym("N"), num(0))));
    EXPECT_TRUE(symbolic::eq(t.loop->init(), sym("N")));
    EXPECT_TRUE(symbolic::eq(t.loop->update(), symbolic::sub(sym("N"), num(1))));

    t.builder.update_if_else_condition(*t.branch, 0, symbolic::Eq(sym("i"), num(3)));
    EXPECT_TRUE(symbolic::eq(t.branch->at(0).second, symbolic::Eq(sym("i"), num(3))));

    auto parallel = scf::ScheduleType("CPU_PARALLEL");
    // The sequential schedule set below has no such property, so an update that changed the value
    // but kept the old properties would be caught.
    parallel.properties()["threads"] = "8";
    auto& map = t.builder.add_map(t.root, sym("i"), symbolic::Lt(sym("i"), num(4)), num(0),
                                  symbolic::add(sym("i"), num(1)), parallel);
    t.builder.update_schedule_type(map, scf::ScheduleType_Sequential::create());
    EXPECT_EQ(map.schedule_type().value(), "SEQUENTIAL");
    EXPECT_TRUE(map.schedule_type().properties().empty());
    // The 23 ids of Tree plus map 24, its body 25 and its transition 26. Updating headers and
    // schedules draws none.
    EXPECT_EQ(t.f.element_counter(), 26u);
}

// A refused edit: its exact message, and a tree that is exactly as it was.
struct Refusal {
    std::string name;
    std::function<void(Tree&)> edit;
    // Empty when the wording is not compared; the edit must still be refused.
    std::string message;
};

TEST(StructuredVELKBuilderRestructuringTest, RefusedEditsChangeNothing) {
    // This is the wording of libstdc++'s vector::at, so the comparison depends on that library.
    // The loop body holds 2 children, and a child from another sequence may take positions 0 to 2,
    // so position 3 is the first one refused.
    const std::string past_three = "vector::_M_range_check: __n (which is 3) >= this->size() "
                                   "(which is 3)";
    // Range messages name the first missing index: remove_children with start 1 and count 2 needs
    // indices 1 and 2 of a body of two, so it reports 2. A move within one sequence adds no place,
    // so position 2 is refused there, though a child from elsewhere could take it.
    const std::vector<Refusal> refusals = {
        {"remove_child past the end", [](Tree& t) { t.builder.remove_child(t.loop->root(), 2); },
         "vector::_M_range_check: __n (which is 2) >= this->size() (which is 2)"},
        {"remove_children reaching past the end",
         [](Tree& t) { t.builder.remove_children(t.loop->root(), 1, 2); },
         "vector::_M_range_check: __n (which is 2) >= this->size() (which is 2)"},
        {"remove_case past the end", [](Tree& t) { t.builder.remove_case(*t.branch, 1); },
         "vector::_M_range_check: __n (which is 1) >= this->size() (which is 1)"},
        {"move_child index past the end",
         [](Tree& t) { t.builder.move_child(t.loop->root(), 2, t.root); },
         "vector::_M_range_check: __n (which is 2) >= this->size() (which is 2)"},
        {"move_child position past the end",
         [](Tree& t) { t.builder.move_child(t.root, 0, t.loop->root(), 3); }, past_three},
        {"move_child position past the end of its own sequence",
         [](Tree& t) { t.builder.move_child(t.loop->root(), 0, t.loop->root(), 2); },
         "vector::_M_range_check: __n (which is 2) >= this->size() (which is 2)"},
        {"move_child into its own body",
         [](Tree& t) { t.builder.move_child(t.root, 2, *t.s10); },
         "StructuredVELKBuilder: Cannot move a node into itself"},
        {"move_children into a moved subtree",
         [](Tree& t) { t.builder.move_children(t.root, t.repeat->root()); },
         "StructuredVELKBuilder: Cannot move a node into itself"},
        {"move_children into the same sequence",
         [](Tree& t) { t.builder.move_children(t.root, t.root, 0); },
         "StructuredVELKBuilder: Cannot move the children of a sequence into itself"},
        {"move_children position past the end",
         [](Tree& t) { t.builder.move_children(t.repeat->root(), t.loop->root(), 3); },
         past_three},
        {"update_if_else_condition past the conditions",
         [](Tree& t) {
             // Tree gives the if-else one case, so index 1 is the first out of range. The message
             // is the builder's own, unlike that of remove_case for the same index.
             t.builder.update_if_else_condition(*t.branch, 1, symbolic::Eq(sym("i"), num(3)));
         },
         "StructuredVELKBuilder: Index out of range"},
        {"convert_while of another sequence's loop",
         [](Tree& t) {
             // The while is a child of the root, not of the loop body passed as its parent, and
             // the match must fail before ids are drawn.
             t.builder.convert_while(t.loop->root(), *t.repeat, sym("i"),
                                     symbolic::Lt(sym("i"), num(1)), num(0), sym("i"));
         },
         "StructuredVELKBuilder: Child not found"},
        {"convert_for of another sequence's loop",
         [](Tree& t) { t.builder.convert_for(*t.case14, *t.loop); },
         "StructuredVELKBuilder: Child not found"},
        {"parent of a loop body", [](Tree& t) { t.builder.parent(t.loop->root()); },
         "StructuredVELKBuilder: Parent not found"},
        {"parent of a case", [](Tree& t) { t.builder.parent(*t.case14); },
         "StructuredVELKBuilder: Parent not found"},
        {"parent of a node of another function",
         [](Tree& t) {
             // other.b1 has id 1 just like t.b1, so comparing ids would find a parent in t. The
             // refusal shows that nodes are told apart by identity.
             Tree other;
             t.builder.parent(*other.b1);
         },
         "StructuredVELKBuilder: Parent not found"},
        {"rename to a reserved name", [](Tree& t) { t.builder.rename_container("x", "null"); },
         ""},
    };
    for (const auto& refusal : refusals) {
        SCOPED_TRACE(refusal.name);
        Tree t;
        // Survives if nothing is thrown. It is checked on its own below because an entry with an
        // empty message skips the comparison of texts.
        std::string message = "not refused";
        try {
            refusal.edit(t);
        } catch (const InvalidVELKException& e) {
            message = e.what();
        } catch (const std::out_of_range& e) {
            message = e.what();
        }
        if (!refusal.message.empty()) EXPECT_EQ(message, refusal.message);
        EXPECT_NE(message, "not refused");
        EXPECT_EQ(child_ids(t.root), (std::vector<std::uint64_t>{1, 3, 5, 12, 17}));
        EXPECT_EQ(transition_ids(t.root), (std::vector<std::uint64_t>{2, 4, 7, 13, 19}));
        EXPECT_EQ(child_ids(t.loop->root()), (std::vector<std::uint64_t>{8, 10}));
        EXPECT_EQ(child_ids(t.repeat->root()), (std::vector<std::uint64_t>{20, 22}));
        EXPECT_EQ(t.branch->size(), 1u);
        EXPECT_TRUE(t.f.exists("x"));
        // A conversion that drew ids before noticing that the loop is not a child would leave more
        // than 23 here, even with the tree intact.
        EXPECT_EQ(t.f.element_counter(), 23u);
    }
}

TEST(StructuredVELKBuilderRestructuringTest, Lookup) {
    Tree t;
    auto& access = t.builder.add_access(*t.b8, "x");  // 24
    auto& tasklet = t.builder.add_tasklet(*t.b8, df::assign, "_out", {"_in"});
    // Data flow elements draw from the same counter as control flow: access node 24, tasklet 25,
    // memlet 26.
    auto& memlet = t.builder.add_computational_memlet(*t.b8, access, tasklet, "_in", {});  // 26
    EXPECT_EQ(t.builder.find_element_by_id(0), &t.root);
    EXPECT_EQ(t.builder.find_element_by_id(6), &t.loop->root());
    // The search reaches more than the children of sequences: 13 is the transition after the
    // if-else at root index 3, 6 a loop body and 14 a case.
    EXPECT_EQ(t.builder.find_element_by_id(13), &t.root.at(3).second);
    EXPECT_EQ(t.builder.find_element_by_id(14), t.case14);
    EXPECT_EQ(t.builder.find_element_by_id(24), &access);
    EXPECT_EQ(t.builder.find_element_by_id(26), &memlet);
    // 27 has not been drawn yet. An unknown id yields a null pointer, where parent() would throw
    // for an unknown node.
    EXPECT_EQ(t.builder.find_element_by_id(27), nullptr);

    EXPECT_EQ(&t.builder.parent(*t.b3), &t.root);
    // The root answers with itself, so a walk upwards has to stop when the parent equals the node.
    EXPECT_EQ(&t.builder.parent(t.root), &t.root);
    EXPECT_EQ(&t.builder.parent(*t.s10), &t.loop->root());
    EXPECT_EQ(&t.builder.parent(t.case14->at(0).first), t.case14);
    EXPECT_EQ(&t.builder.parent(t.repeat->root().at(1).first), &t.repeat->root());
}

TEST(StructuredVELKBuilderRestructuringTest, RenameContainerReachesTheTree) {
    Tree t;
    t.builder.add_container("A", types::Pointer(Scalar(PrimitiveType::Double)), true);
    auto& read = t.builder.add_access(*t.b8, "A");
    auto& tasklet = t.builder.add_tasklet(*t.b8, df::assign, "_out", {"_in"});
    auto& write = t.builder.add_access(*t.b8, "x");
    // Indexes A with i, which puts the symbol to be renamed inside a memlet subset as well.
    auto& in = t.builder.add_computational_memlet(*t.b8, read, tasklet, "_in", {sym("i")});
    t.builder.add_computational_memlet(*t.b8, tasklet, "_out", write, {});

    t.builder.rename_container("i", "k");
    t.builder.rename_container("A", "B");
    EXPECT_TRUE(t.f.exists("k"));
    EXPECT_FALSE(t.f.exists("i"));
    // B stands where A stood, so a rename keeps the position in the argument list.
    EXPECT_EQ(t.f.arguments(), (std::vector<std::string>{"N", "B"}));
    EXPECT_TRUE(symbolic::eq(t.loop->indvar(), sym("k")));
    EXPECT_TRUE(symbolic::eq(t.branch->at(0).second, symbolic::Lt(sym("k"), sym("N"))));
    // The assigned symbol is the key of the assignments, so a rename has to replace keys and not
    // just values.
    EXPECT_TRUE(symbolic::eq(t.root.at(0).second.assignments().begin()->first, sym("k")));
    EXPECT_TRUE(symbolic::eq(in.subset().at(0), sym("k")));
    EXPECT_EQ(read.data(), "B");
    EXPECT_NO_THROW(t.f.validate());
}

} // namespace
} // namespace velk::builder
