#include <gtest/gtest.h>

#include <string>

#include "analysis/assumptions_analysis.h"
#include "analysis/loop_fixture.h"
#include "support/either_sign_step.h"
#include "symbolic/conjunctive_normal_form.h"
#include "symbolic/special_functions.h"

namespace velk {
namespace {

using analysis::AssumptionsAnalysis;
using symbolic::Assumption;
using symbolic::AssumptionMap;
using namespace test_support;

struct AssumptionsFixture : LoopFixture {
    analysis::AnalysisManager manager{function};
    AssumptionsAnalysis& assumptions() { return manager.get<AssumptionsAnalysis>(); }

    AssumptionsFixture() {
        size("M");
        array("C", {"M"});
    }

    const Assumption& at(const scf::ControlFlowNode& node, const std::string& symbol,
                         bool with_function = false) {
        return assumptions().get(node, with_function).at(s(symbol));
    }
    bool has(const scf::ControlFlowNode& node, const std::string& symbol, bool with_function = false) {
        return assumptions().get(node, with_function).count(s(symbol)) > 0;
    }
};

struct AssumptionsTest : AssumptionsFixture, ::testing::Test {};

// for (i = 0; i < N; i++) x = C[i], C of M elements.
TEST_F(AssumptionsTest, LoopHeaderAndExtent) {
    auto& loop = this->loop(root, "i", "N");
    copy_at(loop.root(), "x", {}, "C", {"i"});
    const Assumption& i = at(loop.root(), "i");
    EXPECT_EQ(texts(i.lower_bounds()), parsed({"0"}));
    EXPECT_EQ(text(i.tight_lower_bound()), parsed("0"));
    EXPECT_EQ(text(i.lower_bound_deprecated()), parsed("0"));
    EXPECT_EQ(texts(i.upper_bounds()), parsed({"M - 1", "N - 1"}));
    EXPECT_EQ(text(i.upper_bound_deprecated()), parsed("N - 1"));
    EXPECT_EQ(text(i.tight_upper_bound()), parsed("N - 1"));
    EXPECT_EQ(text(i.map()), parsed("i + 1"));
    EXPECT_TRUE(i.constant());
    const Assumption& bound = at(loop.root(), "N");
    EXPECT_TRUE(bound.constant());
    EXPECT_EQ(texts(bound.lower_bounds()), parsed({"1"}));
    EXPECT_EQ(text(bound.lower_bound_deprecated()), parsed("1"));

    // With the declared assumptions the type ranges of i and N join the loop's own bounds.
    const Assumption& declared = at(loop.root(), "i", true);
    EXPECT_EQ(texts(declared.upper_bounds()), parsed({"M - 1", "N - 1", "9223372036854775807"}));
    EXPECT_EQ(text(declared.tight_upper_bound()), parsed("N - 1"));
    EXPECT_TRUE(at(loop.root(), "N", true).lower_bounds().count(symbolic::parse("-9223372036854775808")));

    // The loop itself and what surrounds it see the outer scope; a declared symbol is known only
    // with the declared assumptions.
    EXPECT_FALSE(has(loop, "i"));
    EXPECT_TRUE(has(loop, "i", true));
    EXPECT_EQ(&assumptions().get(loop, false), &assumptions().get(root, false));
    EXPECT_EQ(&assumptions().get(loop.root().at(0).first, true), &assumptions().get(loop.root(), true));
}

TEST_F(AssumptionsTest, UpdatesDecideTightBounds) {
    auto& by_two = loop(root, "i", le("i", "N"), "0", "i + 2");
    copy_at(by_two.root(), "x", {}, "C", {"i"});
    auto& down = loop(root, "j", lt("j", "N"), "0", "j - 1");
    copy_at(down.root(), "x", {}, "C", {"j"});

    const Assumption& i = at(by_two.root(), "i");
    EXPECT_EQ(text(i.tight_lower_bound()), parsed("0"));
    EXPECT_TRUE(i.tight_upper_bound().is_null());
    EXPECT_EQ(texts(i.upper_bounds()), parsed({"M - 1", "N"}));
    // Stepping by two the last value need not reach N, so the extent says nothing of N.
    EXPECT_TRUE(at(by_two.root(), "N").upper_bounds().empty());

    // Not monotonic: only extent bounds, the update and constancy; nothing for N.
    const Assumption& j = at(down.root(), "j");
    EXPECT_EQ(texts(j.lower_bounds()), parsed({"0"}));
    EXPECT_EQ(texts(j.upper_bounds()), parsed({"M - 1"}));
    EXPECT_TRUE(j.tight_lower_bound().is_null());
    EXPECT_EQ(text(j.map()), parsed("j - 1"));
    EXPECT_TRUE(j.constant());
    EXPECT_TRUE(at(down.root(), "N").constant());
    EXPECT_TRUE(at(down.root(), "N").lower_bounds().empty());
}

// Each row: a condition on i and the bounds it gives i and the symbols of its bound (start 0).
TEST_F(AssumptionsTest, OnlyBoundsThatFollow) {
    size("K");
    struct Case {
        symbolic::Condition condition;
        std::set<std::string> i_upper;
        std::set<std::string> n_lower;
        std::set<std::string> m_lower;
    };
    const Case cases[] = {
        {le("i", "N"), parsed({"N", "M - 1"}), parsed({"0"}), {}},
        {symbolic::And(lt("i", "N"), lt("i", "K")), parsed({"min(N - 1, K - 1)", "M - 1"}),
         parsed({"1"}), {}},
        // Either relation may be the one that holds: no bound for i, none for N or M.
        {symbolic::Or(lt("i", "N"), lt("j", "K")), parsed({"M - 1"}), {}, {}},
        // i < N - M: nothing follows for M, nor for N alone.
        {lt("i", "N - M"), parsed({"N - M - 1", "M - 1"}), {}, {}},
    };
    for (const Case& c : cases) {
        AssumptionsFixture f;
        auto& loop = f.loop(f.root, "i", c.condition);
        f.copy_at(loop.root(), "x", {}, "C", {"i"});
        SCOPED_TRACE(symcore::str(*c.condition));
        EXPECT_EQ(texts(f.at(loop.root(), "i").upper_bounds()), c.i_upper);
        const auto lower = [&](const char* name) {
            return f.has(loop.root(), name) ? texts(f.at(loop.root(), name).lower_bounds())
                                             : std::set<std::string>{};
        };
        EXPECT_EQ(lower("N"), c.n_lower);
        EXPECT_EQ(lower("M"), c.m_lower);
    }

    // i <= N: N itself is the last value, so the last access bounds it.
    AssumptionsFixture f;
    auto& inclusive = f.loop(f.root, "i", le("i", "N"));
    f.copy_at(inclusive.root(), "x", {}, "C", {"i"});
    EXPECT_EQ(texts(f.at(inclusive.root(), "N").upper_bounds()), parsed({"M - 1"}));
    EXPECT_EQ(text(f.at(inclusive.root(), "N").lower_bound_deprecated()), parsed("0"));
}

// A step of either sign (K or -K): the start bounds i neither way, and neither relation of the
// condition bounds i or N; only the extent of C does.
TEST_F(AssumptionsTest, EitherSignStepGivesNoHeaderBounds) {
    for (const char* step : {"K", "-K"}) {
        AssumptionsFixture f;
        f.size("K");
        auto& loop = f.loop(f.root, "i", either_sign_condition(s("i"), s("N"), symbolic::parse(step)),
                            "0", std::string("i + ") + step);
        f.copy_at(loop.root(), "x", {}, "C", {"i"});
        SCOPED_TRACE(step);
        const Assumption& i = f.at(loop.root(), "i");
        EXPECT_EQ(texts(i.upper_bounds()), parsed({"M - 1"}));
        EXPECT_EQ(texts(i.lower_bounds()), parsed({"0"}));
        EXPECT_TRUE(i.tight_lower_bound().is_null());
        EXPECT_TRUE(i.tight_upper_bound().is_null());
        EXPECT_NE(text(i.upper_bound_deprecated()), parsed("N - 1"));
        EXPECT_NE(text(i.upper_bound_deprecated()), parsed("N"));
        EXPECT_TRUE(f.at(loop.root(), "N").lower_bounds().empty());
        EXPECT_TRUE(f.at(loop.root(), "N").upper_bounds().empty());
    }
}

// Loops alike side by side share one pair of body maps, which hold what each would hold alone;
// a loop with other facts gets its own.
TEST_F(AssumptionsTest, SiblingLoopsAlikeShareTheirMaps) {
    scf::For* loops[3];
    for (int k = 0; k < 3; ++k) {
        loops[k] = &loop(root, "i", k < 2 ? "N" : "M");
        copy_at(loops[k]->root(), "x", {}, "C", {"i"});
    }
    for (bool with_function : {false, true}) {
        const auto* first = &assumptions().get(loops[0]->root(), with_function);
        EXPECT_EQ(first, &assumptions().get(loops[1]->root(), with_function));
        EXPECT_EQ(first, &assumptions().get(loops[1]->root().at(0).first, with_function));
        EXPECT_NE(first, &assumptions().get(loops[2]->root(), with_function));
    }
    EXPECT_EQ(texts(at(loops[1]->root(), "i").upper_bounds()), parsed({"M - 1", "N - 1"}));
    EXPECT_EQ(texts(at(loops[2]->root(), "i").upper_bounds()), parsed({"M - 1"}));
    EXPECT_EQ(texts(at(loops[1]->root(), "i", true).upper_bounds()),
              parsed({"M - 1", "N - 1", "9223372036854775807"}));
}

// What the body changes keeps neither constancy nor the bounds built on it.
TEST_F(AssumptionsTest, SymbolsTheBodyWrites) {
    size("K");
    auto& loop = this->loop(root, "i", lt("i", "N"), "k");
    copy_at(loop.root(), "x", {}, "C", {"i"});
    builder.add_block(loop.root(), {{s("N"), symbolic::parse("N - 1")}, {s("k"), symbolic::parse("k + 1")}});
    copy_at(loop.root(), "y", {}, "C", {"i + K"});
    const Assumption& i = at(loop.root(), "i");
    EXPECT_FALSE(at(loop.root(), "N").constant());
    EXPECT_TRUE(at(loop.root(), "K").constant());
    EXPECT_TRUE(i.constant());
    // Neither N - 1 nor the start k holds through the body; the extents still do.
    EXPECT_EQ(texts(i.upper_bounds()), parsed({"M - 1", "M - K - 1"}));
    EXPECT_EQ(texts(i.lower_bounds()), parsed({"0", "-K"}));
    EXPECT_TRUE(i.tight_lower_bound().is_null());
    EXPECT_TRUE(at(loop.root(), "N").lower_bounds().empty());
    EXPECT_FALSE(has(loop.root(), "k") && !at(loop.root(), "k").lower_bounds().empty());
}

// for i < 257: if (i < 255) x = C[i + 1] with C of 256 elements: i reaches 255 and 256.
TEST_F(AssumptionsTest, ExtentsOnlyFromAccessesOnEveryIteration) {
    const auto upper = [](AssumptionsFixture& f, const scf::For& loop) {
        return texts(f.at(loop.root(), "i").upper_bounds());
    };
    {
        AssumptionsFixture f;
        f.array("D", {"256"});
        auto& loop = f.loop(f.root, "i", "257");
        auto& branch = f.builder.add_if_else(loop.root());
        f.copy_at(f.builder.add_case(branch, lt("i", "255")), "x", {}, "D", {"i + 1"});
        EXPECT_EQ(upper(f, loop), parsed({"256"}));
    }
    {
        // After a possible break, and inside a while or a nested loop, an access may not run.
        AssumptionsFixture f;
        f.array("D", {"256"});
        auto& loop = f.loop(f.root, "i", "257");
        auto& branch = f.builder.add_if_else(loop.root());
        f.builder.add_break(f.builder.add_case(branch, lt("255", "i")));
        f.copy_at(loop.root(), "x", {}, "D", {"i + 1"});
        auto& inner = f.builder.add_while(loop.root());
        f.copy_at(inner.root(), "x", {}, "D", {"i"});
        EXPECT_EQ(upper(f, loop), parsed({"256"}));
    }
    {
        AssumptionsFixture f;
        f.array("D", {"256"});
        auto& loop = f.loop(f.root, "i", "257");
        auto& inner = f.loop(loop.root(), "j", "N");
        f.copy_at(inner.root(), "x", {}, "D", {"i + 1"});
        EXPECT_EQ(upper(f, loop), parsed({"256"}));
    }
    {
        // Another loop over i elsewhere says nothing about this one; an access before any jump
        // in the body does.
        AssumptionsFixture f;
        f.array("D", {"256"});
        auto& first = f.loop(f.root, "i", "N");
        f.copy_at(first.root(), "x", {}, "D", {"i + 1"});
        f.builder.add_break(first.root());
        auto& second = f.loop(f.root, "i", "N");
        f.copy_at(second.root(), "x", {}, "C", {"i"});
        EXPECT_EQ(upper(f, first), parsed({"254", "N - 1"}));
        EXPECT_EQ(upper(f, second), parsed({"M - 1", "N - 1"}));
    }
}

TEST_F(AssumptionsTest, ExtentBoundsOfIndexForms) {
    array("D", {"9"});
    array("E", {"N", "M"});
    builder.add_container("P", types::Pointer(f64()), true);
    size("S");
    size("K");
    auto& loop = this->loop(root, "i", lt("i", "N"), "S");
    copy_at(loop.root(), "x", {}, "D", {"2*i"});
    copy_at(loop.root(), "y", {}, "C", {"i - 1"});
    copy_at(loop.root(), "z", {}, "P", {"i"});
    auto& inner = this->loop(loop.root(), "j", "K");
    copy_at(inner.root(), "x", {}, "E", {"i", "j"});
    copy_at(inner.root(), "y", {}, "D", {"8 - j"});

    const Assumption& i = at(loop.root(), "i");
    // 2*i < 9 lets i reach 4; C[i - 1] needs i >= 1, and so does the start S.
    EXPECT_TRUE(i.upper_bounds().count(symbolic::parse("idiv(8, 2)")) ||
                i.upper_bounds().count(symbolic::parse("4")))
        << testing::PrintToString(texts(i.upper_bounds()));
    EXPECT_TRUE(i.lower_bounds().count(symbolic::parse("1")));
    EXPECT_TRUE(at(loop.root(), "S").lower_bounds().count(symbolic::parse("1")));
    EXPECT_TRUE(i.upper_bounds().count(
        symbolic::sub(symbolic::dynamic_sizeof(s("P")), symbolic::one())));
    // The first index belongs to the outermost level; a falling index gives nothing.
    EXPECT_TRUE(at(inner.root(), "j").upper_bounds().count(symbolic::parse("M - 1")));
    EXPECT_EQ(texts(at(inner.root(), "j").lower_bounds()), parsed({"0", "0"}));
}

TEST_F(AssumptionsTest, MovedPointerGivesNoBound) {
    builder.add_container("P", types::Pointer(f64()), true);
    auto& loop = this->loop(root, "i", "N");
    copy_at(loop.root(), "x", {}, "P", {"i"});
    scf::Block& block = builder.add_block(root);
    builder.add_reference_memlet(block, builder.add_access(block, "A"), builder.add_access(block, "P"),
                                 {n(0)}, types::Pointer(f64()));
    EXPECT_EQ(texts(at(loop.root(), "i").upper_bounds()), parsed({"N - 1"}));
    EXPECT_FALSE(assumptions().is_parameter("P"));
}

TEST_F(AssumptionsTest, Parameters) {
    copy(root, "B[0]", "x");  // writes through B
    builder.add_container("w", i64(), true);
    builder.add_block(root, {{s("w"), n(1)}});
    AssumptionsAnalysis& a = assumptions();
    EXPECT_TRUE(a.is_parameter("A"));
    EXPECT_TRUE(a.is_parameter("B"));
    EXPECT_TRUE(a.is_parameter(s("N")));
    EXPECT_FALSE(a.is_parameter("w"));
    EXPECT_FALSE(a.is_parameter("C"));  // arrays never are
    EXPECT_FALSE(a.is_parameter("x"));
}

TEST_F(AssumptionsTest, ScopesUnderBranchesAndWhileLoops) {
    auto& outer = loop(root, "i", "N");
    auto& branch = builder.add_if_else(outer.root());
    scf::Sequence& taken = builder.add_case(branch, lt("i", "5"));
    auto& inner = loop(taken, "j", "i");
    auto& spin = builder.add_while(outer.root());
    scf::Block& in_while = copy(spin.root(), "x", "y");
    // The branch, its case and the while body all see the outer body's map.
    for (const scf::ControlFlowNode* node :
         {static_cast<const scf::ControlFlowNode*>(&branch), static_cast<const scf::ControlFlowNode*>(&taken),
          static_cast<const scf::ControlFlowNode*>(&in_while)}) {
        EXPECT_EQ(&assumptions().get(*node, false), &assumptions().get(outer.root(), false));
    }
    // The inner loop sees the outer variable with its update; its own bound is i - 1.
    const AssumptionMap& inner_map = assumptions().get(inner.root(), false);
    EXPECT_EQ(text(inner_map.at(s("i")).map()), parsed("i + 1"));
    EXPECT_TRUE(inner_map.at(s("i")).constant());
    EXPECT_EQ(text(inner_map.at(s("j")).upper_bound_deprecated()), parsed("i - 1"));
    EXPECT_EQ(text(inner_map.at(s("i")).lower_bound_deprecated()), parsed("1"));
    // Outer symbols reach the inner scope with their bounds.
    EXPECT_TRUE(inner_map.at(s("N")).lower_bounds().count(symbolic::parse("1")));
}

TEST_F(AssumptionsTest, UpperBoundFromNormalForm) {
    const auto bound = [](const symbolic::Condition& c) {
        return text(AssumptionsAnalysis::cnf_to_upper_bound(symbolic::conjunctive_normal_form(c), s("i")));
    };
    EXPECT_EQ(bound(lt("i", "N")), parsed("N - 1"));
    EXPECT_EQ(bound(symbolic::Gt(s("N"), s("i"))), parsed("N - 1"));
    EXPECT_EQ(bound(le("i", "N")), parsed("N"));
    EXPECT_EQ(bound(symbolic::Eq(s("i"), s("N"))), parsed("N"));
    EXPECT_EQ(bound(symbolic::And(lt("i", "N"), le("i", "M"))), parsed("min(N - 1, M)"));
    EXPECT_EQ(bound(symbolic::Or(lt("i", "N"), lt("j", "M"))), "<empty>");
    EXPECT_EQ(bound(lt("0", "i")), "<empty>");
    EXPECT_EQ(bound(lt("i", "i + N")), "<empty>");
    EXPECT_EQ(bound(symbolic::Ne(s("i"), s("N"))), "<empty>");
}

}  // namespace
}  // namespace velk
