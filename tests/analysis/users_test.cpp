#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "analysis/analysis_fixture.h"
#include "analysis/users.h"
#include "analysis/users_view.h"
#include "support/expect_error.h"

namespace velk {
namespace {

using analysis::ForUser;
using analysis::Use;
using analysis::User;
using analysis::Users;
using namespace test_support;

struct UsersTest : AnalysisFixture, ::testing::Test {
    analysis::AnalysisManager manager{function};
    Users& users() { return manager.get<Users>(); }
};

// (container, use, element id) of every user that is not NOP, in program order.
std::vector<std::tuple<std::string, Use, std::uint64_t>> trace(const Users& users) {
    std::vector<std::tuple<std::string, Use, std::uint64_t>> result;
    for (const User* user : users.uses()) {
        result.emplace_back(user->container(), user->use(), user->element()->element_id());
    }
    return result;
}

TEST_F(UsersTest, EmptyFunctionHasOnlyTheRootsEntryAndExit) {
    Users& u = users();
    ASSERT_NE(u.source(), nullptr);
    ASSERT_NE(u.sink(), u.source());
    EXPECT_EQ(u.source()->element(), &root);
    EXPECT_EQ(u.sink()->element(), &root);
    EXPECT_EQ(u.source()->use(), Use::NOP);
    EXPECT_TRUE(u.uses().empty());
    EXPECT_TRUE(u.all_uses_after(*u.source()).empty());
    // Every container has (empty) lists; other names have none.
    EXPECT_TRUE(u.writes("x").empty());
    EXPECT_EQ(u.num_reads("A"), 0u);
    EXPECT_TRUE(u.uses("nobody").empty());
    EXPECT_EQ(u.num_uses("nobody"), 0u);
    EXPECT_EQ(error_of([&] { u.writes("nobody"); }), "unordered_map::at");
    EXPECT_EQ(error_of([&] { u.num_moves("nobody"); }), "unordered_map::at");
}

TEST_F(UsersTest, BlockGivesAccessAndSubsetUsersInProgramOrder) {
    scf::Block& block = copy(root, "x", "A[i]");
    copy(root, "B[N]", "x");
    Users& u = users();
    const std::vector<std::string> order{"A", "i", "x", "x", "N", "B"};
    EXPECT_EQ(containers(u.uses()), order);
    EXPECT_EQ(containers(u.reads()), (std::vector<std::string>{"A", "i", "x", "N"}));
    EXPECT_EQ(containers(u.writes()), (std::vector<std::string>{"x", "B"}));

    User* read_a = access_user(u, block, "A", Use::READ);
    ASSERT_NE(read_a, nullptr);
    ASSERT_EQ(read_a->subsets().size(), 1u);
    EXPECT_TRUE(symbolic::eq(read_a->subsets()[0][0], s("i")));
    EXPECT_EQ(Users::scope(read_a), &block);
    // The index read belongs to the memlet, which also belongs to the block.
    User* read_i = u.reads("i").front();
    EXPECT_NE(dynamic_cast<data_flow::Memlet*>(read_i->element()), nullptr);
    EXPECT_EQ(Users::scope(read_i), &block);
    ASSERT_EQ(read_i->subsets().size(), 1u);
    EXPECT_TRUE(read_i->subsets()[0].empty());  // a whole scalar

    EXPECT_TRUE(u.has_user("A", read_a->element(), Use::READ));
    EXPECT_EQ(u.get_user("A", read_a->element(), Use::READ), read_a);
    EXPECT_FALSE(u.has_user("A", read_a->element(), Use::WRITE));
    EXPECT_EQ(error_of([&] { u.get_user("A", read_a->element(), Use::WRITE); }),
              "unordered_map::at");
    // Structural users are never found by their properties.
    EXPECT_FALSE(u.has_user("", &block, Use::NOP));
    EXPECT_EQ(error_of([&] { u.get_user("", &block, Use::NOP); }), "unordered_map::at");
}

TEST_F(UsersTest, PropertiesCompareElementsById) {
    scf::Block& block = copy(root, "x", "y");
    std::unique_ptr<StructuredVELK> twin = function.clone();
    auto& twin_block = dynamic_cast<scf::Block&>(twin->root().at(0).first);
    ASSERT_EQ(twin_block.element_id(), block.element_id());
    Users& u = users();
    const data_flow::DataFlowNode* twin_y = nullptr;
    for (const auto& node : twin_block.dataflow().nodes()) {
        auto* access = dynamic_cast<const data_flow::AccessNode*>(&node);
        if (access && access->data() == "y") twin_y = access;
    }
    ASSERT_NE(twin_y, nullptr);
    EXPECT_EQ(u.get_user("y", twin_y, Use::READ), access_user(u, block, "y", Use::READ));
}

// How an access node is used follows the kind of its memlets.
TEST_F(UsersTest, MemletKindsDecideReadWriteViewAndMove) {
    const types::Pointer pointer(f64());
    const types::Pointer pointer_to_pointer(static_cast<const types::IType&>(pointer));
    scf::Block& block = builder.add_block(root);
    // p = &A[i]: A is viewed, p is re-pointed.
    auto& a = builder.add_access(block, "A");
    auto& p = builder.add_access(block, "p");
    builder.add_reference_memlet(block, a, p, {s("i")}, pointer);
    // B = *B2 (dereference into the destination pointer): the source is read, B re-pointed.
    builder.add_container("B2", pointer_to_pointer);
    auto& b2 = builder.add_access(block, "B2");
    auto& b = builder.add_access(block, "B");
    builder.add_dereference_memlet(block, b2, b, true, pointer_to_pointer);
    // *C = y2 (dereference of the destination): y2 is viewed, C written through.
    builder.add_container("C", pointer_to_pointer);
    builder.add_container("y2", pointer);
    auto& y2 = builder.add_access(block, "y2");
    auto& c = builder.add_access(block, "C");
    builder.add_dereference_memlet(block, y2, c, false, pointer_to_pointer);
    // An access node without memlets and a constant add nothing.
    builder.add_access(block, "z");
    auto& one = builder.add_constant(block, "1", i64());
    auto& t = builder.add_tasklet(block, data_flow::assign, "_out", {"_in"});
    auto& k = builder.add_access(block, "k");
    builder.add_computational_memlet(block, one, t, "_in", {});
    builder.add_computational_memlet(block, t, "_out", k, {});

    Users& u = users();
    // Per container: reads, writes, views, moves.
    const std::vector<std::tuple<std::string, std::size_t, std::size_t, std::size_t, std::size_t>>
        expected{{"A", 0, 0, 1, 0},  {"p", 0, 0, 0, 1}, {"i", 1, 0, 0, 0},
                 {"B2", 1, 0, 0, 0}, {"B", 0, 0, 0, 1}, {"y2", 0, 0, 1, 0},
                 {"C", 0, 1, 0, 0},  {"k", 0, 1, 0, 0}, {"z", 0, 0, 0, 0}};
    for (const auto& [name, reads, writes, views, moves] : expected) {
        SCOPED_TRACE(name);
        EXPECT_EQ(u.num_reads(name), reads);
        EXPECT_EQ(u.num_writes(name), writes);
        EXPECT_EQ(u.num_views(name), views);
        EXPECT_EQ(u.num_moves(name), moves);
    }
    EXPECT_EQ(u.uses().size(), 8u);  // nothing for the constant
    // Subsets of a move are those of the memlets entering it.
    User* move_p = u.moves("p").front();
    ASSERT_EQ(move_p->subsets().size(), 1u);
    EXPECT_TRUE(symbolic::eq(move_p->subsets()[0][0], s("i")));
}

TEST_F(UsersTest, NullPointerAndSymbolsInSubsetsAndLibraryNodes) {
    scf::Block& block = builder.add_block(root);
    // null[i + j, i] -> x: no user for the null pointer; one read of each index symbol.
    auto& null = builder.add_access(block, "__tovan_nullptr");
    auto& t = builder.add_tasklet(block, data_flow::assign, "_out", {"_in"});
    auto& x = builder.add_access(block, "x");
    const symbolic::Subset subset{symbolic::add(s("i"), s("j")), s("i")};
    builder.add_computational_memlet(block, null, t, "_in", subset, types::Pointer(f64()));
    builder.add_computational_memlet(block, t, "_out", x, {});
    scf::Block& sizes = builder.add_block(root);
    auto& sized = builder.add_library_node<SizedLibraryNode>(
        sizes, DebugInfo(), symbolic::SymbolSet{s("N"), s("k")});

    Users& u = users();
    EXPECT_TRUE(u.uses("__tovan_nullptr").empty());
    EXPECT_EQ(u.num_reads("i"), 1u);
    EXPECT_EQ(u.num_reads("j"), 1u);
    EXPECT_EQ(u.num_writes("x"), 1u);
    EXPECT_EQ(u.uses().size(), 5u);
    EXPECT_TRUE(u.has_user("N", &sized, Use::READ));
    EXPECT_TRUE(u.has_user("k", &sized, Use::READ));
    EXPECT_EQ(Users::scope(u.reads("k").front()), &sizes);
}

TEST_F(UsersTest, TransitionReadsComeBeforeItsWrites) {
    copy(root, "x", "y",
                             {{s("i"), symbolic::add(s("i"), s("j"))},
                              {s("k"), symbolic::add(s("i"), symbolic::__nullptr__())}});
    const auto& transition = root.at(0).second;
    Users& u = users();
    EXPECT_EQ(containers(u.uses()), (std::vector<std::string>{"y", "x", "i", "j", "i", "k"}));
    const std::vector<User*> all = u.uses();
    EXPECT_EQ(all[2]->use(), Use::READ);
    EXPECT_EQ(all[4]->use(), Use::WRITE);
    EXPECT_EQ(all[4]->element(), &transition);
    EXPECT_EQ(Users::scope(all[4]), &root);
    EXPECT_TRUE(u.uses("__tovan_nullptr").empty());
}

TEST_F(UsersTest, ATransitionReadingManySymbolsReadsEachOnce) {
    // More symbols than a handful, shared by two assignments: one read each, in first-met
    // order, then the two writes; the next transition starts afresh.
    std::vector<std::string> expected;
    symbolic::Expression sum = s("j");
    for (int k = 0; k < 40; ++k) {
        const std::string name = "v" + std::to_string(k);
        builder.add_container(name, i64());
        sum = symbolic::add(sum, s(name));
    }
    copy(root, "x", "y", {{s("i"), sum}, {s("k"), symbolic::add(sum, s("N"))}});
    copy(root, "x", "y", {{s("i"), sum}});
    Users& u = users();
    for (int k = 0; k < 40; ++k) EXPECT_EQ(u.num_reads("v" + std::to_string(k)), 2u);
    EXPECT_EQ(u.num_reads("j"), 2u);
    EXPECT_EQ(u.num_reads("N"), 1u);
    EXPECT_EQ(u.num_writes("i"), 2u);
    EXPECT_EQ(u.num_writes("k"), 1u);
}

TEST_F(UsersTest, IfElseReadsEachConditionSymbolOnce) {
    auto& if_else = builder.add_if_else(root);
    builder.add_case(if_else, symbolic::Lt(s("i"), s("N")));
    builder.add_case(if_else, symbolic::Ge(s("i"), s("j")));
    Users& u = users();
    EXPECT_EQ(u.reads().size(), 3u);
    EXPECT_EQ(u.num_reads("i"), 1u);
    EXPECT_EQ(u.get_user("i", &if_else, Use::READ), u.reads("i").front());
    EXPECT_EQ(Users::scope(u.reads("i").front()), &if_else);
}

// for (i = j; i < N; i = i + 1) { x = A[i] }
TEST_F(UsersTest, ForHeaderUsersAndLoopEdges) {
    auto& loop = builder.add_for(root, s("i"), symbolic::Lt(s("i"), s("N")), s("j"),
                                 symbolic::add(s("i"), symbolic::one()));
    scf::Block& body = copy(loop.root(), "x", "A[i]");
    scf::Block& after = copy(root, "y", "z");
    Users& u = users();
    // Init read and write, condition read, index read in the body, update read and write.
    EXPECT_EQ(u.num_uses("i"), 5u);
    EXPECT_EQ(containers(u.uses()).front(), "j");
    EXPECT_EQ(containers(u.uses()).back(), "y");

    User* init_read = u.get_user("j", &loop, Use::READ, true, false, false);
    User* init_write = u.get_user("i", &loop, Use::WRITE, true, false, false);
    User* condition_i = u.get_user("i", &loop, Use::READ, false, true, false);
    User* condition_n = u.get_user("N", &loop, Use::READ, false, true, false);
    User* update_read = u.get_user("i", &loop, Use::READ, false, false, true);
    User* update_write = u.get_user("i", &loop, Use::WRITE, false, false, true);
    EXPECT_TRUE(dynamic_cast<ForUser*>(init_write)->is_init());
    EXPECT_TRUE(dynamic_cast<ForUser*>(update_read)->is_update());
    EXPECT_FALSE(u.has_user("i", &loop, Use::READ, true, false, false));
    EXPECT_EQ(Users::scope(condition_n), &loop);

    // After the update comes the test (the last condition read; the loop re-enters there, not
    // at the first), the body again, and what follows the loop; never the init.
    const bool i_first = condition_i->index() < condition_n->index();
    User* first_condition = i_first ? condition_i : condition_n;
    User* test = i_first ? condition_n : condition_i;
    auto after_update = u.all_uses_after(*update_write);
    EXPECT_TRUE(after_update.contains(test));
    EXPECT_FALSE(after_update.contains(first_condition));
    EXPECT_TRUE(after_update.contains(access_user(u, body, "A", Use::READ)));
    EXPECT_TRUE(after_update.contains(access_user(u, after, "z", Use::READ)));
    EXPECT_FALSE(after_update.contains(init_read));
    EXPECT_FALSE(after_update.contains(init_write));
    // Each condition read leads out of the loop, skipping the body.
    EXPECT_TRUE(u.all_uses_between(*init_write, *access_user(u, after, "z", Use::READ))
                    .contains(condition_n));
}

TEST_F(UsersTest, ReturnInTheMiddleEndsItsSequence) {
    copy(root, "x", "y");
    auto& ret = builder.add_return(root, "x", {{s("i"), s("j")}});
    scf::Block& dead = copy(root, "z", "y");
    Users& u = users();
    // The Return's transition and the block after it have no users.
    EXPECT_EQ(containers(u.uses()), (std::vector<std::string>{"y", "x", "x"}));
    User* returned = u.get_user("x", &ret, Use::READ);
    // Two ends, joined by an added sink that belongs to no element.
    EXPECT_EQ(u.sink()->element(), nullptr);
    EXPECT_EQ(u.sink()->use(), Use::NOP);
    EXPECT_EQ(Users::scope(u.sink()), nullptr);
    EXPECT_EQ(u.all_uses_after(*returned).size(), 0u);
    // The block after the Return is in the tree but nothing reaches it: its view is empty.
    analysis::UsersView view(u, dead);
    EXPECT_TRUE(view.uses().empty());
    EXPECT_TRUE(view.all_containers_in_order().empty());
    EXPECT_TRUE(u.locals(dead).empty());
    // The returned x is used outside the root's region (by the Return): not local.
    EXPECT_EQ(u.locals(root), (std::set<std::string>{"y"}));
    // A node of another function is refused.
    AnalysisFixture other;
    scf::Block& stranger = other.copy(other.root, "x", "y");
    EXPECT_EQ(error_of([&] { analysis::UsersView refused(u, stranger); }), "unordered_map::at");
}

// for (k...) { x = y; break; z = x }; y = z
TEST_F(UsersTest, BreakAlsoLeadsToTheLoopExit) {
    auto& loop = builder.add_for(root, s("k"), symbolic::Lt(s("k"), s("N")), n(0),
                                 symbolic::add(s("k"), symbolic::one()));
    scf::Block& before = copy(loop.root(), "x", "y");
    builder.add_break(loop.root());
    scf::Block& behind = copy(loop.root(), "z", "x");
    scf::Block& after = copy(root, "y", "z");
    Users& u = users();
    // What reaches "y = z" without passing "z = x": through the Break, "x = y" does.
    auto between = u.all_uses_between(*access_user(u, behind, "x", Use::READ),
                                      *access_user(u, after, "z", Use::READ));
    EXPECT_TRUE(between.contains(access_user(u, before, "x", Use::WRITE)));
    EXPECT_TRUE(between.contains(access_user(u, before, "y", Use::READ)));
    // The Break still falls through, so the use behind it stays reachable.
    EXPECT_TRUE(u.all_uses_after(*access_user(u, before, "x", Use::WRITE))
                    .contains(access_user(u, behind, "z", Use::WRITE)));
}

// while { x = y; continue; z = x }
TEST_F(UsersTest, ContinueAlsoLeadsToTheLoopTest) {
    auto& loop = builder.add_while(root);
    scf::Block& before = copy(loop.root(), "x", "y");
    builder.add_continue(loop.root());
    scf::Block& behind = copy(loop.root(), "z", "x");
    Users& u = users();
    // Back at the top without passing "z = x".
    auto between = u.all_uses_between(*access_user(u, behind, "x", Use::READ),
                                      *access_user(u, before, "y", Use::READ));
    EXPECT_TRUE(between.contains(access_user(u, before, "x", Use::WRITE)));
}

TEST_F(UsersTest, AllUsesBetweenWalksBackFromTheSecondUser) {
    scf::Block& first = copy(root, "x", "y");
    copy(root, "z", "x");
    scf::Block& last = copy(root, "y", "z");
    Users& u = users();
    User* a = access_user(u, first, "x", Use::WRITE);
    User* b = access_user(u, last, "y", Use::WRITE);
    // Exactly the uses of the middle block and the read before b, nearest first.
    EXPECT_EQ(containers_of(u.all_uses_between(*a, *b)), (std::vector<std::string>{"z", "z", "x"}));

    // With a in one case and b after the if-else: the other case and what comes before too.
    AnalysisFixture g;
    scf::Block& start = g.copy(g.root, "k", "j");
    auto& if_else = g.builder.add_if_else(g.root);
    scf::Block& one = g.copy(g.builder.add_case(if_else, symbolic::Lt(s("i"), s("N"))), "x", "y");
    scf::Block& other = g.copy(g.builder.add_case(if_else, symbolic::Ge(s("i"), s("N"))), "z", "y");
    scf::Block& end = g.copy(g.root, "y", "A[i]");
    analysis::AnalysisManager manager(g.function);
    Users& v = manager.get<Users>();
    auto between = v.all_uses_between(*access_user(v, one, "x", Use::WRITE),
                                      *access_user(v, end, "A", Use::READ));
    EXPECT_TRUE(between.contains(access_user(v, other, "z", Use::WRITE)));
    EXPECT_TRUE(between.contains(access_user(v, start, "j", Use::READ)));
    EXPECT_TRUE(between.contains(v.reads("N").front()));
    EXPECT_FALSE(between.contains(access_user(v, one, "y", Use::READ)));
}

TEST_F(UsersTest, AllUsesAfterTheEndOfALoopBodyWrapsAround) {
    auto& loop = builder.add_while(root);
    scf::Block& top = copy(loop.root(), "x", "y");
    scf::Block& bottom = copy(loop.root(), "z", "x");
    scf::Block& after = copy(root, "y", "z");
    Users& u = users();
    User* last = access_user(u, bottom, "z", Use::WRITE);
    auto later = u.all_uses_after(*last);
    EXPECT_TRUE(later.contains(access_user(u, top, "y", Use::READ)));
    EXPECT_TRUE(later.contains(access_user(u, after, "y", Use::WRITE)));
    EXPECT_FALSE(later.contains(last));
}

TEST_F(UsersTest, ContainersInFirstMetOrder) {
    copy(root, "x", "A[i]");
    copy(root, "B[i]", "x");
    copy(root, "y", "A[j]");
    EXPECT_EQ(users().all_containers_in_order(),
              (std::vector<std::string>{"A", "i", "x", "B", "j", "y"}));
}

// The same function gives the same users in the same order, and the same walk results.
TEST(UsersOrder, RepeatedBuildsAgree) {
    auto build = [] {
        auto fixture = std::make_unique<AnalysisFixture>();
        auto& loop = fixture->builder.add_for(fixture->root, s("i"), symbolic::Lt(s("i"), s("N")),
                                              n(0), symbolic::add(s("i"), symbolic::one()));
        auto& if_else = fixture->builder.add_if_else(loop.root());
        fixture->copy(fixture->builder.add_case(if_else, symbolic::Lt(s("j"), s("k"))), "x",
                      "A[i]", {{s("j"), symbolic::add(s("j"), s("k"))}});
        fixture->copy(fixture->builder.add_case(if_else, symbolic::Ge(s("j"), s("N"))), "B[i]",
                      "y");
        fixture->copy(fixture->root, "z", "x");
        return fixture;
    };
    auto first = build();
    auto second = build();
    analysis::AnalysisManager m1(first->function), m2(second->function);
    Users& u1 = m1.get<Users>();
    Users& u2 = m2.get<Users>();
    EXPECT_EQ(trace(u1), trace(u2));
    EXPECT_EQ(u1.all_containers_in_order(), u2.all_containers_in_order());
    auto ids = [](const analysis::UserSet& set) {
        std::vector<std::uint64_t> result;
        for (const User* user : set) result.push_back(user->element()->element_id());
        return result;
    };
    EXPECT_EQ(ids(u1.all_uses_after(*u1.uses().front())),
              ids(u2.all_uses_after(*u2.uses().front())));
    EXPECT_EQ(ids(u1.all_uses_between(*u1.uses().front(), *u1.uses().back())),
              ids(u2.all_uses_between(*u2.uses().front(), *u2.uses().back())));
}

// A node kind the analysis does not know.
class Unknown : public scf::ControlFlowNode {
public:
    Unknown() : ControlFlowNode(99, DebugInfo()) {}
    void validate(const Function&) const override {}
    void replace(symbolic::Expression, symbolic::Expression) override {}
};

TEST_F(UsersTest, Failures) {
    Unknown unknown;
    Users of_unknown(function, unknown);
    EXPECT_EQ(error_of([&] { of_unknown.run(manager); }), "Invalid control flow node type");

    // A lone loop has no single source (While) or no sink (For).
    auto& while_loop = builder.add_while(root);
    Users of_while(function, while_loop);
    expect_invalid([&] { of_while.run(manager); }, "Users Analysis: No source node");
    auto& for_loop = builder.add_for(root, s("i"), symbolic::Lt(s("i"), s("N")), n(0),
                                     symbolic::add(s("i"), symbolic::one()));
    Users of_for(function, for_loop);
    expect_invalid([&] { of_for.run(manager); }, "Users Analysis: No sink node");

    Users& u = users();
    scf::Block& block = builder.add_block(root);
    EXPECT_EQ(error_of([&] {
                  u.add_user(std::make_unique<ForUser>(nullptr, "i", &block, Use::READ, true,
                                                       false, false));
              }),
              "Invalid user type");
    EXPECT_EQ(error_of([&] {
                  u.add_user(std::make_unique<ForUser>(nullptr, "i", &for_loop, Use::READ, false,
                                                       false, false));
              }),
              "Invalid user type");
}

}  // namespace
}  // namespace velk
