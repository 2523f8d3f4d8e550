/*
 * Tests the reordering of nested maps so that the loops over the last array dimensions run
 * innermost. A table of nests goes through distribution and reordering, is compared with the
 * original's results, and then has its loop order read back. Further tests look at the pass alone:
 * that a second run finds nothing, which permutations count as admissible, and how many of them
 * are scored before a cap stops the search.
 */
#include "passes/stride_minimization.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "analysis/loop_analysis.h"
#include "passes/perfect_loop_distribution.h"
#include "passes/pipeline.h"
#include "transformations/transformation_fixture.h"

namespace velk::passes::normalization {
namespace {

using namespace test_support;
using Order = StrideMinimization::Order;

// The pipeline normalize() runs.
Pipeline loop_normalization() {
    // Distribution has to come first: it splits a loop that holds a block beside an inner loop,
    // and leaves a perfect nest that the second pass can permute.
    Pipeline pipeline("Loop Normalization");
    pipeline.register_pass(std::make_unique<VisitorPass<PerfectLoopDistribution>>());
    pipeline.register_pass(std::make_unique<StrideMinimization>());
    return pipeline;
}

// The induction variables from the root's last loop down the first children.
Order nest_order(const StructuredVELK& function) {
    // Starts at the root's last child because distribution can put split-off loops in front of the
    // nest. Below that it takes the first child, so a break after the nest does not hide it. It
    // stops at an empty sequence or at a child that is no loop, and records a while loop under the
    // fixed name "while".
    Order order;
    const scf::Sequence* sequence = &function.root();
    bool at_root = true;
    while (sequence->size() > 0) {
        const scf::ControlFlowNode& child = sequence->at(at_root ? sequence->size() - 1 : 0).first;
        at_root = false;
        if (const auto* loop = dynamic_cast<const scf::StructuredLoop*>(&child)) {
            order.push_back(loop->indvar()->get_name());
            sequence = &loop->root();
        } else if (const auto* while_loop = dynamic_cast<const scf::While*>(&child)) {
            order.push_back("while");
            sequence = &while_loop->root();
        } else {
            break;
        }
    }
    return order;
}

// Adds a three-dimensional array, so that a case can hold one entry constant while loops index the
// other two.
struct Nest : TransformationFixture {
    Nest() {
        // T[a][b][c]: rows of 16 rows of 16.
        builder.add_container("T", types::Pointer(types::Array(types::Array(f64(), n(16)), n(16))),
                              true);
    }
    // Maps (or Fors) over the names, nested in order; returns the innermost body.
    scf::Sequence& nest(scf::Sequence& parent, const std::vector<std::string>& names,
                        bool fors = false) {
        scf::Sequence* body = &parent;
        for (const std::string& name : names) {
            // Names the base fixture has already declared are reused; others, such as l0, get an
            // int64 container on first use.
            if (!function.exists(name)) builder.add_container(name, i64());
            // Steps into the loop just made, so the first name ends up outermost. An empty list
            // returns parent itself.
            body = fors ? &loop(*body, name, "N").root() : &map(*body, name, "N").root();
        }
        return *body;
    }
};

TEST(StrideMinimization, IsNamedAfterItsClass) { EXPECT_EQ(StrideMinimization().name(), "StrideMinimization"); }

// Which order wins, run to a fixed point of the normalisation pipeline and compared with the
// compiled original.
TEST(StrideMinimization, PutsTheLastDimensionsInnermost) {
    struct Case {
        const char* name;
        std::function<void(Nest&)> build;
        Order order_after;
    };
    // The strings index the two elements of the statement, in array order. In the tie, G[j][i]
    // prefers i innermost and H[i][j] prefers j, so neither order wins and the nest stays as
    // built.
    const std::vector<Case> cases = {
        {"A[j][i] swaps",
         [](Nest& f) { f.compute(f.nest(f.root, {"i", "j"}), "G", {"j", "i"}, "G", {"j", "i"}); },
         {"j", "i"}},
        {"A[i][j] stays",
         [](Nest& f) { f.compute(f.nest(f.root, {"i", "j"}), "G", {"i", "j"}, "G", {"i", "j"}); },
         {"i", "j"}},
        {"a tie keeps the order",
         [](Nest& f) { f.compute(f.nest(f.root, {"i", "j"}), "G", {"j", "i"}, "H", {"i", "j"}); },
         {"i", "j"}},
        {"entries without loops are not counted",
         [](Nest& f) { f.compute(f.nest(f.root, {"i", "j"}), "T", {"0", "j", "i"}, "T", {"N - 1", "j", "i"}); },
         {"j", "i"}},
        {"one entry of two loops",
         [](Nest& f) { f.compute(f.nest(f.root, {"i", "j"}), "A", {"i + j"}, "A", {"i + j"}); },
         {"i", "j"}},
        {"no loop indexes anything",
         [](Nest& f) { f.compute(f.nest(f.root, {"i", "j"}), "A", {"0"}, "A", {"0"}); },
         {"i", "j"}},
        {"fors never move",
         [](Nest& f) { f.compute(f.nest(f.root, {"i", "j"}, true), "G", {"j", "i"}, "G", {"j", "i"}); },
         {"i", "j"}},
        // k indexes nothing: it moves innermost one step per run.
        {"an unused loop goes innermost",
         [](Nest& f) { f.compute(f.nest(f.root, {"k", "i", "j"}), "G", {"i", "j"}, "G", {"i", "j"}); },
         {"i", "j", "k"}},
        {"blocks beside the nest are distributed first",
         [](Nest& f) {
             // The block on A[i] keeps i and j from being a perfect nest. Distribution gives it a
             // loop of its own, and the remaining nest, now the root's last child, can be swapped.
             auto& outer = f.map(f.root, "i", "N");
             f.compute(outer.root(), "A", {"i"}, "A", {"i"});
             f.compute(f.map(outer.root(), "j", "N").root(), "G", {"j", "i"}, "G", {"j", "i"});
         },
         {"j", "i"}},
        {"a while above the nest stays",
         [](Nest& f) {
             // The closing break makes the while loop run its body once, so the function ends and
             // can be executed; the swap happens below it.
             auto& loop = f.builder.add_while(f.root);
             f.compute(f.nest(loop.root(), {"i", "j"}), "G", {"j", "i"}, "G", {"j", "i"});
             f.builder.add_break(loop.root());
         },
         {"while", "j", "i"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Nest f;
        c.build(f);
        // A[i + j] reaches index 2*N - 2, beyond an array of N elements, hence the larger size.
        // The unused-loop case needs more than one round: k, i, j becomes i, k, j and then i, j,
        // k.
        const auto result = expect_same_results(f.function, loop_normalization(),
                                                {Argument::array("A", "2*N + 1")});
        EXPECT_EQ(nest_order(*result.rewritten), c.order_after);
    }
}

// Without the pipeline around it, the pass must report a change once and then recognise its own
// result as final; otherwise a run to a fixed point would not end.
TEST(StrideMinimization, ReordersOnceAndThenFindsNothing) {
    Nest f;
    f.compute(f.nest(f.root, {"i", "j"}), "G", {"j", "i"}, "G", {"j", "i"});
    StrideMinimization pass;
    EXPECT_TRUE(pass.run(f.builder, f.manager, false));
    EXPECT_EQ(nest_order(f.function), (Order{"j", "i"}));
    EXPECT_FALSE(pass.run(f.builder, f.manager, false));
}

TEST(StrideMinimization, AdmissibleOrdersSwapOnlyAllowedNeighbours) {
    // A key joins the outer and the inner name of a neighbouring pair that may be exchanged. Each
    // loop takes part in at most one swap: b, c, a would need a to pass both b and c, so it is
    // refused although both listed pairs are allowed.
    const std::unordered_set<std::string> allowed = {"a_b", "b_c"};
    const Order current = {"a", "b", "c"};
    EXPECT_TRUE(StrideMinimization::is_admissible(current, {"a", "b", "c"}, allowed));
    EXPECT_TRUE(StrideMinimization::is_admissible(current, {"b", "a", "c"}, allowed));
    EXPECT_TRUE(StrideMinimization::is_admissible(current, {"a", "c", "b"}, allowed));
    EXPECT_FALSE(StrideMinimization::is_admissible(current, {"b", "c", "a"}, allowed));
    EXPECT_FALSE(StrideMinimization::is_admissible(current, {"c", "b", "a"}, allowed));
    // With no pair allowed, even a single neighbour swap is refused.
    EXPECT_FALSE(StrideMinimization::is_admissible(current, {"b", "a", "c"}, {}));
    // An empty current order accepts any candidate.
    EXPECT_TRUE(StrideMinimization::is_admissible({}, {"x"}, {}));

    // Enumerated, they are exactly the admissible permutations, in string order.
    EXPECT_EQ(StrideMinimization::admissible_orders(current, {true, true}, 100),
              (std::vector<Order>{{"a", "b", "c"}, {"a", "c", "b"}, {"b", "a", "c"}}));
    // The flags stand for the neighbouring pairs from the outside in; with the first one false,
    // only b and c can change places.
    EXPECT_EQ(StrideMinimization::admissible_orders(current, {false, true}, 100),
              (std::vector<Order>{{"a", "b", "c"}, {"a", "c", "b"}}));
    // Three orders exist but the cap is 2: the result is empty, not a list cut short.
    EXPECT_TRUE(StrideMinimization::admissible_orders(current, {true, true}, 2).empty());
}

// A chain of n loops has n! orders; only those one round of disjoint neighbour swaps reaches
// are scored (Fibonacci many: 233 of 479001600 for 12 loops), and beyond the cap none.
TEST(StrideMinimization, ScoresOnlyAdmissibleOrdersUpToACap) {
    {
        Nest f;
        std::vector<std::string> names;
        for (int k = 0; k < 12; ++k) names.push_back("l" + std::to_string(k));
        // The last loop either stays or swaps with its neighbour, so the count for n loops is the
        // sum of those for n - 1 and n - 2: 1, 2, 3, 5 and so on up to 233 for 12.
        f.compute(f.nest(f.root, names), "G", {"l11", "l0"}, "G", {"l11", "l0"});
        // The nest has no branching, so the first path from its outermost loop holds the whole
        // chain.
        auto path = f.manager.get<analysis::LoopAnalysis>()
                        .loop_tree_paths(f.manager.get<analysis::LoopAnalysis>().outermost_loops()[0])
                        .front();
        std::size_t scored = 0;
        auto [reorder, order] = StrideMinimization().can_be_applied(f.builder, f.manager, path, &scored);
        EXPECT_EQ(scored, 233u);
        EXPECT_TRUE(reorder);
        // l11, the row index, leaves the innermost place to a loop that indexes nothing.
        EXPECT_EQ(order.front(), "l0");
        // One round moves a loop by a single place: l11 goes from position 11 to 10, and l10 takes
        // the last one.
        EXPECT_EQ(order[10], "l11");
        EXPECT_EQ(order.back(), "l10");
    }
    {
        Nest f;
        std::vector<std::string> names;
        for (int k = 0; k < 16; ++k) names.push_back("l" + std::to_string(k));
        // For 16 loops the count is 987 + 610 = 1597.
        f.compute(f.nest(f.root, names), "G", {"l15", "l0"}, "G", {"l15", "l0"});
        auto path = f.manager.get<analysis::LoopAnalysis>()
                        .loop_tree_paths(f.manager.get<analysis::LoopAnalysis>().outermost_loops()[0])
                        .front();
        std::size_t scored = 0;
        auto [reorder, order] = StrideMinimization().can_be_applied(f.builder, f.manager, path, &scored);
        EXPECT_EQ(scored, 0u);  // 1597 admissible orders: above the cap of 1024
        EXPECT_FALSE(reorder);
        // When the search is refused, the order returned is the nest's current one.
        EXPECT_EQ(order, StrideMinimization::loop_names(path));
    }
}

}  // namespace
}  // namespace velk::passes::normalization
