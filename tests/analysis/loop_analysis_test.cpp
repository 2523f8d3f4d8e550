/*
 * Checks how LoopAnalysis arranges the loops of a function into a tree, what it derives from a
 * single loop's condition and update, and how it sums up a whole loop nest. The tests build
 * programs with the loop fixture's helpers and then fetch the analysis from a manager, so all
 * building comes before the first query. The stride comes from the loop alone, while the bound,
 * monotonic and contiguous queries also take the assumptions analysis, because the sign of a step
 * or the range of a type can decide the answer. In the tables of expected values an empty string
 * stands for a null result.
 */
#include <gtest/gtest.h>

#include <functional>
#include <list>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "analysis/assumptions_analysis.h"
#include "analysis/loop_analysis.h"
#include "analysis/loop_fixture.h"
#include "ir/exceptions.h"
#include "support/either_sign_step.h"
#include "support/expect_error.h"

namespace velk {
namespace {

using analysis::LoopAnalysis;
using analysis::LoopInfo;
using namespace test_support;
using Nodes = std::vector<scf::ControlFlowNode*>;

// A library node whose side-effect flag the test chooses.
class EffectNode : public data_flow::LibraryNode {
public:
    // The node has no inputs or outputs, so it can stand in a block without any memlets.
    EffectNode(std::uint64_t element_id, const DebugInfo& debug_info, graph::Vertex vertex,
               data_flow::DataFlowGraph& parent, bool side_effect)
        : LibraryNode(element_id, debug_info, vertex, parent, data_flow::LibraryNodeCode("TestEffect"),
                      {}, {}, side_effect, data_flow::ImplementationType_NONE) {}

    symbolic::SymbolSet symbols() const override { return {}; }
    void replace(symbolic::Expression, symbolic::Expression) override {}
    // The copy must carry the flag along, or a cloned program would differ in its side effects.
    std::unique_ptr<data_flow::DataFlowNode> clone(std::uint64_t element_id, graph::Vertex vertex,
                                                   data_flow::DataFlowGraph& parent) const override {
        return std::make_unique<EffectNode>(element_id, debug_info(), vertex, parent, side_effect());
    }
};

// Kept apart from ::testing::Test so that a test can create further instances as plain objects, as
// the summaries do to get an empty function for each case.
struct LoopAnalysisFixture : LoopFixture {
    analysis::AnalysisManager manager{function};
    LoopAnalysis& loops() { return manager.get<LoopAnalysis>(); }
    analysis::AssumptionsAnalysis& assumptions() { return manager.get<analysis::AssumptionsAnalysis>(); }

    // Adds a block that holds nothing but the library node, so that the flag alone decides whether
    // the surrounding loop has side effects.
    void effect(scf::Sequence& parent, bool side_effect = true) {
        scf::Block& block = builder.add_block(parent);
        builder.add_library_node<EffectNode>(block, DebugInfo(), side_effect);
    }
};

struct LoopAnalysisTest : LoopAnalysisFixture, ::testing::Test {};

TEST_F(LoopAnalysisTest, FunctionWithoutLoops) {
    scf::Block& block = copy(root, "x", "y");
    LoopAnalysis& analysis = loops();
    EXPECT_TRUE(analysis.loops().empty());
    EXPECT_TRUE(analysis.outermost_loops().empty());
    EXPECT_TRUE(analysis.outermost_maps().empty());
    EXPECT_TRUE(analysis.children(nullptr).empty());
    // Asking about a node that is not a loop has three outcomes: loop_info returns an empty record
    // with index -1, parent_loop fails its map lookup, and is_outermost_loop says false.
    EXPECT_EQ(analysis.loop_info(&block).loopnest_index, -1);
    EXPECT_EQ(error_of([&] { analysis.parent_loop(&block); }), "map::at");
    EXPECT_FALSE(analysis.is_outermost_loop(&block));
}

// Loops directly in a body come before loops reached through an if-else, even an earlier one;
// a loop's own nest follows it at once.
TEST_F(LoopAnalysisTest, VisitOrder) {
    auto& branch = builder.add_if_else(root);
    auto& a = loop(builder.add_case(branch, lt("N", "5")), "i", "N");
    auto& a1 = loop(a.root(), "j", "N");
    auto& b = loop(root, "k", "N");
    auto& b1 = builder.add_while(b.root());
    auto& nested = builder.add_sequence(b.root());
    auto& b2 = loop(nested, "j", "N");
    auto& b3 = loop(b.root(), "i", "N");
    LoopAnalysis& analysis = loops();
    // The root's direct loop b comes before a, which sits in the earlier if-else. The same holds
    // inside b: b1 and b3 are direct children, so b2 in the nested sequence follows them although
    // it was added before b3.
    EXPECT_EQ(analysis.loops(), (Nodes{&b, &b1, &b3, &b2, &a, &a1}));
    // The tree iterates in the same order as the list of loops, so both can be used side by side.
    Nodes in_tree_order;
    for (const auto& [loop, parent] : analysis.loop_tree()) in_tree_order.push_back(loop);
    EXPECT_EQ(in_tree_order, analysis.loops());
    EXPECT_EQ(analysis.outermost_loops(), (Nodes{&b, &a}));
    EXPECT_EQ(analysis.children(&b), (Nodes{&b1, &b3, &b2}));
    EXPECT_EQ(analysis.children(&b, analysis.loop_tree()), (Nodes{&b1, &b3, &b2}));
    // A node that is not a loop has no children, even though this if-else contains a.
    EXPECT_EQ(analysis.children(&branch), Nodes{});
    EXPECT_EQ(analysis.parent_loop(&a1), &a);
    EXPECT_EQ(analysis.parent_loop(&a), nullptr);
    EXPECT_TRUE(analysis.is_outermost_loop(&a));
    EXPECT_FALSE(analysis.is_outermost_loop(&a1));
    // Two loops use j and two use i. The first in visit order is found, so b2 wins over a1 and b3
    // over a.
    EXPECT_EQ(analysis.find_loop_by_indvar("j"), &b2);
    EXPECT_EQ(analysis.find_loop_by_indvar("i"), &b3);
    EXPECT_EQ(analysis.find_loop_by_indvar("x"), nullptr);
    // Nests are numbered by the visit order of their outermost loops, not by position in the code,
    // so a gets 1. Inner loops get -1.
    EXPECT_EQ(analysis.loop_info(&a).loopnest_index, 1);
    EXPECT_EQ(analysis.loop_info(&b).loopnest_index, 0);
    EXPECT_EQ(analysis.loop_info(&a1).loopnest_index, -1);
}

TEST_F(LoopAnalysisTest, PathsAndDescendants) {
    auto& top = loop(root, "i", "N");
    auto& left = loop(top.root(), "j", "N");
    auto& left_inner = builder.add_while(left.root());
    auto& right = loop(top.root(), "k", "N");
    auto& right_inner = loop(right.root(), "j", "N");
    LoopAnalysis& analysis = loops();
    const auto paths = analysis.loop_tree_paths(&top);
    // One path for each innermost loop, starting with the loop asked about. An innermost loop
    // gives a single path that holds only itself.
    const std::list<Nodes> expected{{&top, &left, &left_inner}, {&top, &right, &right_inner}};
    EXPECT_EQ(paths, expected);
    EXPECT_EQ(analysis.loop_tree_paths(&top, analysis.loop_tree()), expected);
    EXPECT_EQ(analysis.loop_tree_paths(&right_inner), std::list<Nodes>{{&right_inner}});
    const auto below = analysis.descendants(&top);
    // Descendants come level by level, unlike the paths: both children first, then the
    // grandchildren. The loop itself is left out.
    EXPECT_EQ(Nodes(below.begin(), below.end()), (Nodes{&left, &right, &left_inner, &right_inner}));
    EXPECT_TRUE(analysis.descendants(&right_inner).empty());
    EXPECT_EQ(analysis.loop_info(&top).max_depth, 3u);
}

TEST_F(LoopAnalysisTest, OutermostMaps) {
    auto& outer = map(root, "i", "N");
    auto& middle = loop(outer.root(), "j", "N");
    map(middle.root(), "k", "N");
    auto& spin = builder.add_while(root);
    auto& under_while = map(spin.root(), "k", "N");
    // The map over k below outer is not listed although a for stands between them, since outer
    // already encloses it. The other one counts as outermost because only a while surrounds it.
    EXPECT_EQ(loops().outermost_maps(), (Nodes{&outer, &under_while}));
}

TEST_F(LoopAnalysisTest, Stride) {
    // Only a constant integer offset is a stride, and it may be negative. A scaled variable or a
    // symbolic offset gives null, even when a constant is added to it as in i + 1 + N.
    const std::pair<const char*, const char*> cases[] = {
        {"i + 1", "1"}, {"i - 2", "-2"}, {"i - 1", "-1"}, {"2*i", ""}, {"i + N", ""}, {"i + 1 + N", ""},
    };
    for (const auto& [update, expected] : cases) {
        auto& l = loop(root, "i", lt("i", "N"), "0", update);
        const auto result = LoopAnalysis::stride(&l);
        // The empty string is kept away from the parser and compared as it is; other expected
        // values are parsed so that both sides print alike.
        EXPECT_EQ(result.is_null() ? "" : text(result), std::string(expected) == "" ? "" : parsed(expected))
            << update;
    }
}

TEST_F(LoopAnalysisTest, CanonicalBound) {
    size("M");
    // A condition the normal form cannot take: the negation of an exclusive or.
    const symbolic::Condition xor_ = symcore::logical_xor({lt("i", "N"), lt("i", "M")});
    const symbolic::Condition unnormal = symcore::logical_not(xor_);
    struct Case {
        symbolic::Condition condition;
        const char* update;
        const char* expected;
    };
    // The bound is exclusive: i <= N - 1 gives N, and two upper limits joined by "and" give their
    // minimum. There is none when an "or" lets the loop run on past one limit, when the step goes
    // down, when the condition limits i only from below, when i isn't alone on its side, or when
    // the limit itself moves with i, as N - i does.
    const Case cases[] = {
        {lt("i", "N"), "i + 1", "N"},
        {symbolic::Gt(s("N"), s("i")), "i + 1", "N"},
        {le("i", "N - 1"), "i + 1", "N"},
        {symbolic::And(lt("i", "N"), lt("i", "M")), "i + 2", "min(N, M)"},
        {symbolic::Or(lt("i", "N"), lt("j", "M")), "i + 1", ""},
        {lt("i", "N"), "i - 1", ""},
        {symbolic::__true__(), "i + 1", ""},
        {lt("0", "i"), "i + 1", ""},
        {lt("i + 1", "N"), "i + 1", ""},
        {lt("i", "N - i"), "i + 1", ""},
        {unnormal, "i + 1", ""},
        // A step of either sign: neither relation alone bounds the loop.
        {either_sign_condition(s("i"), s("N"), s("M")), "i + M", ""},
        {either_sign_condition(s("i"), s("N"), symbolic::parse("-M")), "i - M", ""},
    };
    std::vector<scf::For*> built;
    // Build every loop before asking for the assumptions, which are gathered from the program as
    // it stands.
    for (const Case& c : cases) built.push_back(&loop(root, "i", c.condition, "0", c.update));
    analysis::AssumptionsAnalysis& a = assumptions();
    for (std::size_t k = 0; k < built.size(); ++k) {
        SCOPED_TRACE(symcore::str(*cases[k].condition));
        const auto bound = LoopAnalysis::canonical_bound(built[k], a);
        EXPECT_EQ(bound.is_null() ? "" : text(bound),
                  std::string(cases[k].expected).empty() ? "" : parsed(cases[k].expected));
    }
    // The checks below pick rows by position: row 0 counts up by 1, row 3 steps by 2 and so skips
    // values, and row 5 counts down. The last two rows are the steps of either sign. New rows must
    // leave these positions as they are.
    EXPECT_TRUE(LoopAnalysis::is_monotonic(built[0], a));
    EXPECT_TRUE(LoopAnalysis::is_contiguous(built[0], a));
    EXPECT_FALSE(LoopAnalysis::is_contiguous(built[3], a));
    EXPECT_FALSE(LoopAnalysis::is_monotonic(built[5], a));
    for (std::size_t k : {built.size() - 2, built.size() - 1}) {
        EXPECT_FALSE(LoopAnalysis::is_monotonic(built[k], a));
        EXPECT_FALSE(LoopAnalysis::is_contiguous(built[k], a));
        // The step is a symbol, so there is no constant stride either.
        EXPECT_TRUE(LoopAnalysis::stride(built[k]).is_null());
    }
}

// A narrow induction variable holds its start and each update only where they are shown to fit
// its type; elsewhere the store wraps and the loop does not count from its start to its bound.
TEST_F(LoopAnalysisTest, NarrowInductionVariablesCountOnlyWithinTheirType) {
    using types::PrimitiveType;
    // These two serve as bounds about which nothing is known but the range of their type.
    builder.add_container("n32", types::Scalar(PrimitiveType::Int32), true);
    builder.add_container("u32", types::Scalar(PrimitiveType::UInt32), true);
    struct Case {
        PrimitiveType kind;
        const char* bound;
        const char* init;
        bool counts;
    };
    // What must fit is the value after the last trip, which equals the bound when the step is 1.
    // With the bound 127 the last trip has i = 126 and stores 127, which an Int8 still holds. An
    // Int32 bound can likewise be far above 65535, the largest UInt16.
    const Case cases[] = {
        {PrimitiveType::Int32, "n32", "0", true},         // i + 1 <= n32
        {PrimitiveType::Int32, "N", "0", false},          // an Int64 bound runs past 2^31
        {PrimitiveType::Int32, "u32", "0", false},        // so does a UInt32 one
        {PrimitiveType::Int32, "2147483647", "0", true},
        {PrimitiveType::Int32, "2147483648", "0", false},
        {PrimitiveType::Int8, "100", "0", true},
        {PrimitiveType::Int8, "127", "0", true},
        {PrimitiveType::Int8, "128", "0", false},         // i <= 127 steps to 128
        {PrimitiveType::Int8, "100", "N", false},         // a start beyond the type
        {PrimitiveType::UInt16, "n32", "0", false},
        {PrimitiveType::UInt64, "N", "0", true},
        {PrimitiveType::Int64, "N", "0", true},
    };
    std::vector<scf::For*> built;
    for (std::size_t k = 0; k < std::size(cases); ++k) {
        // Each row needs a variable of its own, since the type belongs to the container.
        const std::string indvar = "v" + std::to_string(k);
        builder.add_container(indvar, types::Scalar(cases[k].kind));
        built.push_back(&loop(root, indvar, lt(indvar, cases[k].bound), cases[k].init));
    }
    analysis::AssumptionsAnalysis& a = assumptions();
    for (std::size_t k = 0; k < built.size(); ++k) {
        SCOPED_TRACE(std::to_string(k) + ": " + cases[k].bound);
        const bool counts = cases[k].counts;
        // With a step of 1 the two answers agree; both fail as soon as the variable may wrap.
        EXPECT_EQ(LoopAnalysis::is_monotonic(built[k], a), counts);
        EXPECT_EQ(LoopAnalysis::is_contiguous(built[k], a), counts);
        // The assumptions inside give the variable its start as a bound only where it counts.
        const symbolic::AssumptionMap& inside = a.get(built[k]->root(), false);
        const auto found = inside.find(built[k]->indvar());
        // An entry for the variable doesn't suffice, as it may exist without a lower bound; the
        // bound itself must be set.
        const bool bounded = found != inside.end() && !found->second.tight_lower_bound().is_null();
        EXPECT_EQ(bounded, counts);
    }
}

// Expected summaries of the outermost loop of a nest, field by field.
struct Summary {
    // The rows below fill this by position, so the order of the fields matters. The first number
    // is the sum of the next three, depth counts nested loops, and the four flags follow.
    std::size_t loops, maps, fors, whiles, depth;
    bool nested, parallel, elementwise, side_effects;
};

// Uses EXPECT throughout, so that one run reports every field that differs.
void expect_summary(const LoopInfo& info, const Summary& expected) {
    EXPECT_EQ(info.num_loops, expected.loops);
    EXPECT_EQ(info.num_maps, expected.maps);
    EXPECT_EQ(info.num_fors, expected.fors);
    EXPECT_EQ(info.num_whiles, expected.whiles);
    EXPECT_EQ(info.max_depth, expected.depth);
    EXPECT_EQ(info.is_perfectly_nested, expected.nested);
    EXPECT_EQ(info.is_perfectly_parallel, expected.parallel);
    EXPECT_EQ(info.is_elementwise, expected.elementwise);
    EXPECT_EQ(info.has_side_effects, expected.side_effects);
}

TEST_F(LoopAnalysisTest, Summaries) {
    struct Case {
        const char* name;
        std::function<scf::ControlFlowNode&(LoopAnalysisFixture&)> build;
        Summary expected;
    };
    const Case cases[] = {
        {"for over a block", [](LoopAnalysisFixture& f) -> scf::ControlFlowNode& {
             // A single loop over a plain block counts as perfectly nested with depth 1, but a for
             // is never perfectly parallel here.
             auto& l = f.loop(f.root, "i", "N");
             f.copy(l.root(), "x", "A[i]");
             return l;
         }, {1, 0, 1, 0, 1, true, false, false, false}},
        {"for with a side effect", [](LoopAnalysisFixture& f) -> scf::ControlFlowNode& {
             auto& l = f.loop(f.root, "i", "N");
             f.effect(l.root());
             return l;
         }, {1, 0, 1, 0, 1, true, false, false, true}},
        {"for with a harmless library node", [](LoopAnalysisFixture& f) -> scf::ControlFlowNode& {
             auto& l = f.loop(f.root, "i", "N");
             // The presence of a library node isn't enough; its flag has to be set.
             f.effect(l.root(), false);
             return l;
         }, {1, 0, 1, 0, 1, true, false, false, false}},
        {"map over map", [](LoopAnalysisFixture& f) -> scf::ControlFlowNode& {
             auto& outer = f.map(f.root, "i", "N");
             auto& inner = f.map(outer.root(), "j", "N");
             // The node does have a side effect, yet the summary reports none: effects inside a
             // map are not counted for the nest.
             f.effect(inner.root());
             return outer;
         }, {2, 2, 0, 0, 2, true, true, true, false}},
        {"two maps in a map", [](LoopAnalysisFixture& f) -> scf::ControlFlowNode& {
             auto& outer = f.map(f.root, "i", "N");
             // Two sibling maps end the perfect nesting and with it the elementwise property, but
             // all loops are maps, so the nest stays parallel. There are three loops, but the
             // depth is only 2.
             f.map(outer.root(), "j", "N");
             f.map(outer.root(), "k", "N");
             return outer;
         }, {3, 3, 0, 0, 2, false, true, false, false}},
        {"block beside the inner map", [](LoopAnalysisFixture& f) -> scf::ControlFlowNode& {
             auto& outer = f.map(f.root, "i", "N");
             // A block next to the inner map has the same effect as a second map: still parallel,
             // no longer perfectly nested or elementwise.
             f.copy(outer.root(), "x", "A[i]");
             f.map(outer.root(), "j", "N");
             return outer;
         }, {2, 2, 0, 0, 2, false, true, false, false}},
        {"map stepping by 2 in a map", [](LoopAnalysisFixture& f) -> scf::ControlFlowNode& {
             auto& outer = f.map(f.root, "i", "N");
             // The step of 2 costs only the elementwise property; nesting and parallelism don't
             // depend on it.
             f.map(outer.root(), "j", "N", "j + 2");
             return outer;
         }, {2, 2, 0, 0, 2, true, true, false, false}},
        {"return inside a map inside a for", [](LoopAnalysisFixture& f) -> scf::ControlFlowNode& {
             auto& outer = f.loop(f.root, "i", "N");
             auto& inner = f.map(outer.root(), "j", "N");
             // A return would count as a side effect, but this one lies inside a map and is left
             // out even though the outermost loop is a for.
             f.builder.add_return(inner.root(), "");
             return outer;
         }, {2, 1, 1, 0, 2, true, false, false, false}},
        {"return in a branch of a for", [](LoopAnalysisFixture& f) -> scf::ControlFlowNode& {
             auto& outer = f.loop(f.root, "i", "N");
             auto& branch = f.builder.add_if_else(outer.root());
             // Without a map around it the return counts, and it is found through the branch as
             // well. The if-else doesn't end the perfect nesting, as it contains no loop.
             f.builder.add_return(f.builder.add_case(branch, lt("i", "3")), "");
             return outer;
         }, {1, 0, 1, 0, 1, true, false, false, true}},
        {"side effect in a while in a while", [](LoopAnalysisFixture& f) -> scf::ControlFlowNode& {
             auto& outer = f.builder.add_while(f.root);
             auto& inner = f.loop(outer.root(), "i", "N");
             // The effect is found two levels down, through the for inside the while.
             f.effect(inner.root());
             return outer;
         }, {2, 0, 1, 1, 2, true, false, false, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh function for each row makes its loop the only nest, which is why the index is 0
        // every time.
        LoopAnalysisFixture f;
        scf::ControlFlowNode& outermost = c.build(f);
        const LoopInfo info = f.loops().loop_info(&outermost);
        EXPECT_EQ(info.loopnest_index, 0);
        // The element id ties the record to the outermost loop and not to one of the inner ones.
        EXPECT_EQ(info.element_id, outermost.element_id());
        expect_summary(info, c.expected);
    }
}

TEST_F(LoopAnalysisTest, InnerLoopsHaveNoSummary) {
    auto& outer = loop(root, "i", "N");
    auto& inner = loop(outer.root(), "j", "N");
    const LoopInfo info = loops().loop_info(&inner);
    EXPECT_EQ(info.loopnest_index, -1);
    // The record of an inner loop keeps its defaults, so a count of 0 here doesn't mean that there
    // is no loop. Callers that want totals must ask for the outermost loop, which counts itself
    // and gives 2.
    EXPECT_EQ(info.num_loops, 0u);
    EXPECT_EQ(loops().loop_info(&outer).num_loops, 2u);
}

}  // namespace
}  // namespace velk
