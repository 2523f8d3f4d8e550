/*
 * Distributes loops until the nests under the root are perfect, one split at a time. visit() hands
 * each root child to perfect_nest(), which finds the splits on a copy, records the ids of the
 * split loops and replays them on the function. Where no copy is allowed, or work on it throws,
 * the search goes on in the function itself. Both ways use distribute_first(), which learns
 * through distributed_ which loop the accept() methods split.
 */
#include "passes/perfect_loop_distribution.h"

#include <memory>
#include <stdexcept>
#include <vector>

#include "analysis/analysis_manager.h"
#include "builder/structured_velk_builder.h"
#include "ir/structured_velk.h"
#include "transformations/for_each_loop.h"
#include "transformations/loop_distribute.h"
#include "transformations/nests_alone.h"

namespace velk::passes::normalization {

namespace scf = structured_control_flow;

PerfectLoopDistribution::PerfectLoopDistribution(builder::StructuredVELKBuilder& builder,
                                                 analysis::AnalysisManager& analysis_manager)
    : StructuredVELKVisitor(builder, analysis_manager) {}

bool PerfectLoopDistribution::can_be_applied(scf::StructuredLoop& loop) {
    scf::Sequence& body = loop.root();
    // A lone child is already perfect; an empty body passes this test but falls through to the
    // false at the end.
    if (body.size() == 1) return false;
    for (std::size_t i = 0; i < body.size(); ++i) {
        scf::ControlFlowNode& child = body.at(i).first;
        if (dynamic_cast<scf::Block*>(&child)) continue;
        if (!dynamic_cast<scf::StructuredLoop*>(&child)) return false;
        // The first child that is not a Block decides alone; later children are not looked at.
        transformations::LoopDistribute distribute(loop);
        return distribute.can_be_applied(builder_, analysis_manager_);
    }
    return false;
}

void PerfectLoopDistribution::apply(scf::StructuredLoop& loop) {
    transformations::LoopDistribute distribute(loop);
    distribute.apply(builder_, analysis_manager_);
}

bool PerfectLoopDistribution::accept(scf::For& loop) {
    if (!can_be_applied(loop)) return false;
    distributed_ = loop.element_id();
    apply(loop);
    return true;
}

bool PerfectLoopDistribution::accept(scf::Map& loop) {
    if (!can_be_applied(loop)) return false;
    distributed_ = loop.element_id();
    apply(loop);
    return true;
}

std::optional<std::uint64_t> PerfectLoopDistribution::distribute_first(scf::ControlFlowNode& node) {
    // Cleared first, so a walk in which no loop qualifies returns nothing instead of the previous
    // step's id.
    distributed_.reset();
    visit_node(node);
    return distributed_;
}

bool PerfectLoopDistribution::visit() {
    scf::Sequence& root = builder_.subject().root();
    std::vector<scf::ControlFlowNode*> nests;
    // Pointers are gathered before any split, because splitting a root child puts new Maps into
    // the root and shifts the indexes.
    for (std::size_t i = 0; i < root.size(); ++i) nests.push_back(&root.at(i).first);
    const transformations::NestsAlone alone(builder_.subject(), analysis_manager_, nests);
    // perfect_nest() is the left operand of the || below, so it still runs for later nests once
    // changed is true.
    bool changed = false;
    // In root order, each after those before it: the copies stay those of the function.
    for (scf::ControlFlowNode* nest : nests) changed = perfect_nest(*nest, alone) || changed;
    return changed;
}

bool PerfectLoopDistribution::perfect_nest(scf::ControlFlowNode& nest,
                                           const transformations::NestsAlone& alone) {
    scf::Sequence& root = builder_.subject().root();
    // The nest's place in the root: the Maps split off the nest itself stand before it.
    std::size_t split_off = 0;
    // Worked out anew for each step, since splits move the nest. With the nest at index 4 and two
    // Maps split off, the range is 2 up to but excluding 5: both Maps and the nest.
    const auto place = [&]() {
        const std::size_t end = static_cast<std::size_t>(root.index(nest)) + 1;
        return std::make_pair(end - 1 - split_off, end);
    };
    // The steps on a copy of the nest alone; a test that throws there leaves the rest to the
    // function, as before.
    std::vector<std::uint64_t> steps;
    bool copied = false;
    if (alone.holds(nest.element_id())) {
        try {
            std::unique_ptr<StructuredVELK> copy = alone.copy(builder_.subject(), nest);
            builder::StructuredVELKBuilder copy_builder(*copy);
            // The copy gets the same additional assumptions as the function, so that distribution
            // is judged under the same conditions.
            analysis::AnalysisManager copy_manager(*copy, analysis_manager_.additional_assumptions());
            PerfectLoopDistribution on_copy(copy_builder, copy_manager);
            while (auto id = on_copy.distribute_first(copy->root())) steps.push_back(*id);
            copied = true;
        } catch (const std::exception&) {
        }
    }
    // The function takes the copy's steps: each splits a loop the function has under the same id.
    for (const std::uint64_t id : steps) {
        scf::StructuredLoop* found = nullptr;
        const auto [begin, end] = place();
        for (std::size_t i = begin; i < end && found == nullptr; ++i) {
            transformations::for_each_loop(root.at(i).first, [&](scf::StructuredLoop& loop) {
                if (found == nullptr && loop.element_id() == id) found = &loop;
            });
        }
        if (found == nullptr) throw std::logic_error("PerfectLoopDistribution: a step left its nest");
        // Only a split of the nest itself adds a root child; a split of an inner loop stays within
        // its parent.
        if (found == &nest) ++split_off;
        apply(*found);
    }
    bool changed = !steps.empty();
    // A copy that finished has found every step. If it threw after three, those three were
    // replayed above and the loop below looks for the fourth on the function.
    if (copied) return changed;
    for (;;) {
        std::optional<std::uint64_t> id;
        const auto [begin, end] = place();
        for (std::size_t i = begin; i < end && !id; ++i) id = distribute_first(root.at(i).first);
        if (!id) return changed;
        if (*id == nest.element_id()) ++split_off;
        changed = true;
    }
}

}  // namespace velk::passes::normalization
