#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "analysis/analysis_fixture.h"
#include "analysis/users.h"
#include "analysis/users_view.h"

namespace velk {
namespace {

using analysis::Use;
using analysis::User;
using analysis::Users;
using analysis::UsersView;
using namespace test_support;

struct UsersViewTest : AnalysisFixture, ::testing::Test {
    analysis::AnalysisManager manager{function};
    Users& users() { return manager.get<Users>(); }

    scf::For& add_loop(scf::Sequence& parent, const std::string& indvar = "i") {
        return builder.add_for(parent, s(indvar), symbolic::Lt(s(indvar), s("N")), n(0),
                               symbolic::add(s(indvar), symbolic::one()));
    }
};

TEST_F(UsersViewTest, RegionsOfBlocksLoopsAndJumps) {
    copy(root, "y", "z");
    auto& loop = add_loop(root);
    scf::Block& body = copy(loop.root(), "x", "A[i]", {{s("k"), s("j")}});
    auto& stop = builder.add_break(loop.root());
    auto& ret = builder.add_return(root, "x");
    Users& u = users();

    // A block: its data flow, not the transition after it (that belongs to its sequence).
    EXPECT_EQ(containers(UsersView(u, body).uses()), (std::vector<std::string>{"A", "i", "x"}));
    // The loop's body: the block and its transition, not the header.
    EXPECT_EQ(containers(UsersView(u, loop.root()).uses()),
              (std::vector<std::string>{"A", "i", "x", "j", "k"}));
    // The loop: header and body; the condition and update reads of i are among its reads.
    UsersView of_loop(u, loop);
    EXPECT_EQ(of_loop.reads("i").size(), 3u);
    EXPECT_EQ(of_loop.writes("i").size(), 2u);
    EXPECT_EQ(of_loop.uses().size(), 10u);
    EXPECT_TRUE(of_loop.uses("y").empty());
    // Jumps and returns have empty regions; a Return is not in the region of its sequence.
    EXPECT_TRUE(UsersView(u, stop).uses().empty());
    EXPECT_TRUE(UsersView(u, ret).uses().empty());
    EXPECT_TRUE(UsersView(u, root).reads("x").empty());
    EXPECT_EQ(u.num_reads("x"), 1u);
}

TEST_F(UsersViewTest, ViewsAndMovesThroughReferences) {
    scf::Block& block = builder.add_block(root);
    auto& a = builder.add_access(block, "A");
    auto& p = builder.add_access(block, "p");
    builder.add_reference_memlet(block, a, p, {s("i")}, types::Pointer(f64()));
    copy(root, "x", "p[0]");
    Users& u = users();
    UsersView view(u, block);
    EXPECT_EQ(containers(view.views()), (std::vector<std::string>{"A"}));
    EXPECT_EQ(containers(view.moves("p")), (std::vector<std::string>{"p"}));
    EXPECT_TRUE(view.reads("p").empty());
    EXPECT_TRUE(view.writes().empty());
    EXPECT_EQ(containers(UsersView(u, root).reads("p")), (std::vector<std::string>{"p"}));
}

TEST_F(UsersViewTest, LocalsOfARegion) {
    auto& loop = add_loop(root);
    copy(loop.root(), "x", "A[i]");  // x leaves the body
    copy(loop.root(), "y", "x");     // y stays in it
    copy(loop.root(), "B[i]", "y");
    copy(root, "z", "x");
    Users& u = users();
    EXPECT_EQ(u.locals(loop.root()), (std::set<std::string>{"y"}));
    // The induction variable is used only by the loop, so it is a local of the loop.
    EXPECT_EQ(u.locals(loop), (std::set<std::string>{"i", "y"}));
    // Arguments never are.
    EXPECT_EQ(u.locals(root), (std::set<std::string>{"i", "x", "y", "z"}));
}

// Walks started inside a region stay in it, even through a Break that leaves it.
TEST_F(UsersViewTest, WalksStayInTheRegion) {
    auto& loop = builder.add_while(root);
    scf::Sequence& body = loop.root();
    scf::Block& first = copy(body, "x", "y");
    auto& if_else = builder.add_if_else(body);
    builder.add_break(builder.add_case(if_else, symbolic::Lt(s("i"), s("N"))));
    scf::Block& last = copy(body, "z", "x");
    scf::Block& after = copy(root, "y", "z");
    Users& u = users();
    UsersView view(u, body);
    User* write_x = access_user(u, first, "x", Use::WRITE);

    auto later = view.all_uses_after(*write_x);
    EXPECT_TRUE(later.contains(access_user(u, last, "z", Use::WRITE)));
    EXPECT_TRUE(later.contains(u.reads("i").front()));
    EXPECT_FALSE(later.contains(access_user(u, after, "y", Use::WRITE)));
    EXPECT_FALSE(later.contains(access_user(u, first, "y", Use::READ)));  // no way round
    // The whole graph goes on after the loop and round it.
    EXPECT_TRUE(u.all_uses_after(*write_x).contains(access_user(u, after, "y", Use::WRITE)));
    EXPECT_TRUE(u.all_uses_after(*write_x).contains(access_user(u, first, "y", Use::READ)));

    EXPECT_EQ(view.all_containers_in_order(), (std::vector<std::string>{"y", "x", "N", "i", "z"}));
    EXPECT_EQ(UsersView(u, last).all_containers_in_order(), (std::vector<std::string>{"x", "z"}));
}

// The view's between walks forward from the first user; the graph's walks back from the second.
TEST_F(UsersViewTest, AllUsesBetweenFollowsWhatTheFirstReaches) {
    scf::Block& start = copy(root, "k", "j");
    auto& if_else = builder.add_if_else(root);
    scf::Block& one = copy(builder.add_case(if_else, symbolic::Lt(s("i"), s("N"))), "x", "y");
    scf::Block& other = copy(builder.add_case(if_else, symbolic::Ge(s("i"), s("N"))), "z", "y");
    scf::Block& end = copy(root, "B[i]", "x");
    copy(root, "y", "x");
    Users& u = users();
    User* a = access_user(u, one, "y", Use::READ);
    User* b = access_user(u, end, "x", Use::READ);
    UsersView view(u, root);
    auto forward = view.all_uses_between(*a, *b);
    EXPECT_EQ(containers_of(forward), (std::vector<std::string>{"x"}));
    EXPECT_TRUE(forward.contains(access_user(u, one, "x", Use::WRITE)));
    auto backward = u.all_uses_between(*a, *b);
    EXPECT_TRUE(backward.contains(access_user(u, other, "z", Use::WRITE)));
    EXPECT_TRUE(backward.contains(access_user(u, start, "j", Use::READ)));
    EXPECT_FALSE(backward.contains(access_user(u, end, "B", Use::WRITE)));
}

}  // namespace
}  // namespace velk
