/*
 * Binds pointers with reference memlets and checks which later uses ReferenceAnalysis connects to
 * which bindings. The relation is read in both directions: definitions and defines go from a
 * binding to its uses, defined_by goes from a use to the bindings that may reach it. The helpers
 * turn a block into the User that stands for its access to a pointer, and expectations compare
 * those User pointers. The order of the blocks in the function is therefore what each test is
 * about.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "analysis/analysis_fixture.h"
#include "analysis/reference_analysis.h"
#include "support/expect_error.h"

namespace velk {
namespace {

using analysis::ReferenceAnalysis;
using analysis::Use;
using analysis::User;
using namespace test_support;

using Users = std::vector<User*>;
// A result map as (key, values) pairs in its own order.
using Pairs = std::vector<std::pair<User*, Users>>;

// Keeps the set's own iteration order, so the order of the expected users in a test matters as
// well.
Users list(const analysis::UserSet& set) { return Users(set.begin(), set.end()); }
// Flattens a result map into a vector, so one comparison covers keys, values and the absence of
// further entries.
Pairs pairs(const ReferenceAnalysis::DefinitionMap& map) {
    Pairs result;
    for (const auto& [key, values] : map) result.emplace_back(key, list(values));
    return result;
}

struct ReferenceAnalysisTest : AnalysisFixture, ::testing::Test {
    // users() and references() both go through this one manager; users taken from a separate one
    // would be different objects and the pointer comparisons would fail.
    analysis::AnalysisManager manager{function};

    // p = &source[index]: a move of p.
    scf::Block& bind(scf::Sequence& parent, const std::string& pointer = "p",
                     const std::string& source = "A", std::int64_t index = 0) {
        scf::Block& block = builder.add_block(parent);
        // The source comes first and the pointer second. Only the pointer's end is the move that
        // move() looks up.
        builder.add_reference_memlet(block, builder.add_access(block, source),
                                     builder.add_access(block, pointer), {n(index)},
                                     types::Pointer(f64()));
        return block;
    }
    scf::For& add_loop(scf::Sequence& parent) {
        return builder.add_for(parent, s("i"), symbolic::Lt(s("i"), s("N")), n(0),
                               symbolic::add(s("i"), symbolic::one()));
    }
    ReferenceAnalysis& references() { return manager.get<ReferenceAnalysis>(); }
    analysis::Users& users() { return manager.get<analysis::Users>(); }
    // Finds the binding itself: the user of the pointer in a block made by bind().
    User* move(const scf::Block& block, const std::string& pointer = "p") {
        return access_user(users(), block, pointer, Use::MOVE);
    }
    User* read(const scf::Block& block, const std::string& pointer = "p") {
        return access_user(users(), block, pointer, Use::READ);
    }
};

TEST_F(ReferenceAnalysisTest, AUseSeesTheBindingBeforeIt) {
    scf::Block& binding = bind(root);
    scf::Block& use = copy(root, "x", "p[0]");
    ReferenceAnalysis& analysis = references();
    // This map is keyed by the use, the reverse of definitions(), which is keyed by the binding.
    EXPECT_EQ(pairs(analysis.defined_by("p")), (Pairs{{read(use), {move(binding)}}}));
    EXPECT_EQ(list(analysis.defined_by(*read(use))), Users{move(binding)});
    EXPECT_EQ(list(analysis.defines(*move(binding))), Users{read(use)});
}

TEST_F(ReferenceAnalysisTest, ASecondBindingClosesTheFirst) {
    scf::Block& first = bind(root);
    scf::Block& early = copy(root, "x", "p[0]");
    scf::Block& second = bind(root, "p", "B");
    scf::Block& late = copy(root, "y", "p[0]");
    // Straight-line code leaves one binding in force at a time: the first reaches only the read
    // before the rebinding, the second only the read after it.
    EXPECT_EQ(pairs(references().definitions("p")),
              (Pairs{{move(first), {read(early)}}, {move(second), {read(late)}}}));
}

TEST_F(ReferenceAnalysisTest, ABindingInOneBranchAddsToTheOneBefore) {
    scf::Block& before = bind(root);
    auto& if_else = builder.add_if_else(root);
    scf::Block& branch = bind(builder.add_case(if_else, symbolic::Lt(s("N"), n(2))), "p", "B");
    builder.add_case(if_else, symbolic::Ge(s("N"), n(2)));
    scf::Block& use = copy(root, "x", "p[0]");
    // N = 1 takes the case that rebinds p to B, while N = 5 takes the empty case and keeps the
    // binding to A, so either may reach the use.
    EXPECT_EQ(list(references().defined_by(*read(use))), (Users{move(before), move(branch)}));
}

TEST_F(ReferenceAnalysisTest, LoopBodiesSeeTheBindingBeforeAndTheirOwn) {
    scf::Block& before = bind(root);
    auto& loop = add_loop(root);
    // The use stands before the rebinding in the body: the first iteration reads through the outer
    // binding, later ones through the one made at the end of the iteration before.
    scf::Block& use = copy(loop.root(), "x", "p[i]");
    scf::Block& inside = bind(loop.root(), "p", "B");
    auto& while_loop = builder.add_while(root);
    scf::Block& in_while = copy(while_loop.root(), "y", "p[0]");
    ReferenceAnalysis& analysis = references();
    // The previous iteration's binding reaches the use at the top of the body.
    EXPECT_EQ(list(analysis.defined_by(*read(use))), (Users{move(before), move(inside)}));
    // After the loop both may hold: the body may not have run.
    EXPECT_EQ(list(analysis.defined_by(*read(in_while))), (Users{move(before), move(inside)}));
}

TEST_F(ReferenceAnalysisTest, ConditionReadsAreUses) {
    scf::Block& binding = bind(root);
    auto& if_else = builder.add_if_else(root);
    builder.add_case(if_else, symbolic::Eq(s("p"), s("B")));
    // A condition has no access node, so its user is looked up on the if-else itself and not with
    // read().
    User* condition = users().get_user("p", &if_else, Use::READ);
    EXPECT_EQ(list(references().defines(*move(binding))), Users{condition});
}

TEST_F(ReferenceAnalysisTest, OnlyPointerContainersTakePart) {
    bind(root);
    scf::Block& deref = builder.add_block(root);  // x = *p: a move of the scalar x
    builder.add_dereference_memlet(deref, builder.add_access(deref, "p"),
                                   builder.add_access(deref, "x"), true, types::Pointer(f64()));
    ReferenceAnalysis& analysis = references();
    EXPECT_FALSE(analysis.definitions("p").empty());
    // Three ways to have no results: a scalar that is moved, an array that is only a source, and a
    // name no container has. All give empty maps, not errors.
    for (const char* name : {"x", "A", "missing"}) {
        EXPECT_TRUE(analysis.definitions(name).empty()) << name;
        EXPECT_TRUE(analysis.defined_by(name).empty()) << name;
    }
    // A definition its container lacks; a container without definitions.
    User* use = access_user(users(), deref, "p", Use::READ);
    // p has definitions, but this user is a read and not one of them, so the lookup inside p's map
    // throws.
    EXPECT_EQ(error_of([&] { analysis.defines(*use); }), "unordered_map::at");
    // x has no definitions at all, so the answer is an empty set even though the user passed in is
    // a move.
    EXPECT_TRUE(analysis.defines(*access_user(users(), deref, "x", Use::MOVE)).empty());
}

TEST_F(ReferenceAnalysisTest, NothingAfterAReturnIsVisited) {
    scf::Block& binding = bind(root);
    scf::Block& use = copy(root, "x", "p[0]");
    builder.add_return(root, "");
    auto& if_else = builder.add_if_else(root);  // the def-use graph has no users here
    bind(builder.add_case(if_else, symbolic::Eq(s("p"), s("B"))), "p", "B");
    copy(root, "y", "p[0]");
    // The rebinding, the condition's read of p and the copy to y all follow the return, so only
    // the first binding and its one use remain.
    EXPECT_EQ(pairs(references().definitions("p")), (Pairs{{move(binding), {read(use)}}}));
}

}  // namespace
}  // namespace velk
