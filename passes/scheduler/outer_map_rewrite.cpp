#include "passes/scheduler/outer_map_rewrite.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "analysis/analysis_manager.h"
#include "analysis/data_dependency_analysis.h"
#include "analysis/loop_analysis.h"
#include "analysis/users.h"
#include "analysis/users_view.h"
#include "builder/structured_velk_builder.h"
#include "ir/structured_control_flow/map.h"
#include "ir/structured_control_flow/sequence.h"
#include "ir/structured_velk.h"
#include "passes/for2map_pass.h"
#include "symbolic/symbolic.h"
#include "transformations/loop_hazards.h"
#include "transformations/loop_interchange.h"
#include "transformations/loop_tiling.h"
#include "transformations/nests_alone.h"
#include "transformations/values_kept_inside.h"

namespace velk::passes::scheduler {

namespace scf = structured_control_flow;

namespace {

// Iterations of a Map that stay together inside a For swapped into it: 64 doubles, eight
// cache lines of a row.
constexpr std::size_t swap_tile_size = 64;

bool is_sequential_map(const scf::ControlFlowNode& node) {
    const auto* map = dynamic_cast<const scf::Map*>(&node);
    return map != nullptr && map->schedule_type().value() == scf::ScheduleType_Sequential::value();
}

bool holds_a_loop(const scf::Sequence& body) {
    for (std::size_t i = 0; i < body.size(); ++i) {
        if (dynamic_cast<const scf::StructuredLoop*>(&body.at(i).first)) return true;
    }
    return false;
}

bool holds_a_map(const scf::Sequence& body) {
    for (std::size_t i = 0; i < body.size(); ++i) {
        if (dynamic_cast<const scf::Map*>(&body.at(i).first)) return true;
    }
    return false;
}

// Whether splitting or swapping can change the nest: a body of blocks only, or a Map beside
// other children (which is never split), leaves it as simplify() decided.
bool worth_trying(const scf::Sequence& body) {
    return holds_a_loop(body) && !(holds_a_map(body) && body.size() > 1);
}

// The answers of a nest's tests in the order they were asked. A trial on a copy records them;
// the rewrite of the function itself, which meets the same nest and asks the same tests in the
// same order, takes them from the record instead of running the analyses again.
struct Answers {
    std::vector<bool> given;
    bool recorded = false;
    std::size_t next = 0;
};

// One nest's rewrite through one builder; every step it takes is sound on its own, so a nest
// that ends with a For left is still the function as written.
class NestRewriter {
public:
    NestRewriter(builder::StructuredVELKBuilder& builder, analysis::AnalysisManager& analysis_manager,
                 Answers& answers)
        : builder_(builder), analysis_manager_(analysis_manager), answers_(answers) {}

    // Rewrites loop, a child of parent; true when it became a sequence of Maps.
    bool rewrite(scf::Sequence& parent, scf::For& loop) {
        if (!answer([&] { return may_end_as_maps(loop); })) return false;
        bool all_maps = true;
        for (scf::For* piece : make_maps(parent, split(parent, loop))) {
            if (!swap_with_inner_map(*piece)) all_maps = false;
        }
        return all_maps;
    }

private:
    // Whether the nest may end as a sequence of Maps, asked of the nest as written before the
    // loops inside it are split or made Maps (which costs a new analysis per loop). A loop with
    // several children stays a For unless it splits or becomes a Map, and splitting its
    // children further only adds reasons to refuse either.
    bool may_end_as_maps(scf::For& loop) {
        scf::Sequence& body = loop.root();
        if (body.size() < 2) return true;
        if (!holds_a_map(body) && can_split(loop)) return true;
        return for_to_map().can_be_applied(builder_, analysis_manager_, loop);
    }

    // Replaces loop by one For per child of its body when that is sound, after doing the same
    // to the Fors in its body (whose pieces become Maps where they can). The pieces in order.
    std::vector<scf::For*> split(scf::Sequence& parent, scf::For& loop) {
        scf::Sequence& body = loop.root();
        // Splitting gives up what children share in cache (a row both read); a nest that
        // already holds a Map keeps it as it is.
        const bool holds_map = holds_a_map(body);
        std::vector<scf::For*> inner_pieces;
        for (std::size_t i = 0; i < body.size(); ++i) {
            auto* inner = dynamic_cast<scf::For*>(&body.at(i).first);
            if (!inner) continue;
            const std::vector<scf::For*> pieces = split(body, *inner);
            inner_pieces.insert(inner_pieces.end(), pieces.begin(), pieces.end());
            i += pieces.size() - 1;
        }
        make_maps(body, inner_pieces);
        if (body.size() < 2 || holds_map || !answer([&] { return can_split(loop); })) {
            return {&loop};
        }

        std::vector<scf::For*> pieces;
        while (body.size() > 1) {
            scf::For& piece = builder_.add_for_before(parent, loop, loop.indvar(), loop.condition(),
                                                      loop.init(), loop.update(), Assignments(),
                                                      loop.debug_info());
            builder_.move_child(body, 0, piece.root());
            pieces.push_back(&piece);
        }
        pieces.push_back(&loop);
        changed();
        return pieces;
    }

    // Whether running each child of the body for all iterations, child after child, computes
    // what the loop computes.
    bool can_split(scf::For& loop) {
        scf::Sequence& body = loop.root();
        for (std::size_t i = 0; i < body.size(); ++i) {
            if (!body.at(i).second.empty()) return false;
        }
        const transformations::Jumps jumps = transformations::jumps_in(body);
        if (jumps.breaks || jumps.continues || jumps.any_return()) return false;
        auto& users = analysis_manager_.get<analysis::Users>();
        if (transformations::header_reads_changes_of(loop, body, users)) return false;
        analysis::UsersView body_users(users, body);
        if (!body_users.views().empty() || !body_users.moves().empty()) return false;

        if (!dependencies().available(loop)) return false;
        const std::set<std::string> locals = users.locals(body);
        for (const auto& [container, kind] : dependencies().dependencies(loop)) {
            std::vector<scf::ControlFlowNode*> users_of_it;
            for (std::size_t i = 0; i < body.size(); ++i) {
                scf::ControlFlowNode& child = body.at(i).first;
                if (transformations::uses_storage_of(child, container, analysis_manager_)) {
                    users_of_it.push_back(&child);
                }
            }
            // Between iterations of one child the order stays as written.
            if (users_of_it.size() < 2) continue;
            // A temporary of the body that each child sets before it reads it is only a name
            // the children share, also where other nests reuse it (a loop variable j).
            if (!locals.contains(container) &&
                !std::all_of(users_of_it.begin(), users_of_it.end(), [&](scf::ControlFlowNode* child) {
                    return transformations::keeps_values_inside(builder_.subject(), *child, container,
                                                                analysis_manager_);
                })) {
                return false;
            }
            for (scf::ControlFlowNode* child : users_of_it) {
                if (!analysis::UsersView(users, *child).writes(container).empty() &&
                    transformations::written_value_read_after(*child, container,
                                                              analysis_manager_)) {
                    return false;
                }
            }
        }
        return true;
    }

    // Turns the loops of parent that may become Maps into Maps, all decided before any is
    // converted, as the for-to-map pass does: whether one loop may is not changed by another
    // becoming a Map, and one analysis answers for all of them. The loops left Fors.
    std::vector<scf::For*> make_maps(scf::Sequence& parent, const std::vector<scf::For*>& loops) {
        std::vector<scf::For*> accepted;
        std::vector<scf::For*> refused;
        for (scf::For* loop : loops) {
            const bool may_be_map = answer(
                [&] { return for_to_map().can_be_applied(builder_, analysis_manager_, *loop); });
            (may_be_map ? accepted : refused).push_back(loop);
        }
        for (scf::For* loop : accepted) builder_.convert_for(parent, *loop);
        if (!accepted.empty()) changed();
        return refused;
    }

    // For-to-map with its precise dependences holds until the function changes: the checks
    // of a nest that stays as written share one analysis.
    For2MapPass& for_to_map() {
        if (!for_to_map_) for_to_map_ = std::make_unique<For2MapPass>();
        return *for_to_map_;
    }
    analysis::DataDependencyAnalysis& dependencies() {
        return for_to_map().dependencies(builder_, analysis_manager_);
    }
    void changed() {
        analysis_manager_.invalidate_all();
        for_to_map_.reset();
    }

    // The test's result, or its recorded result when the nest was tried before.
    template <class Test>
    bool answer(Test test) {
        if (answers_.recorded) return answers_.given.at(answers_.next++);
        const bool result = test();
        answers_.given.push_back(result);
        return result;
    }

    // for i { map j { body } } -> map j { for i { body } } when that is sound; false otherwise,
    // with the nest unchanged.
    bool swap_with_inner_map(scf::For& outer) {
        scf::Sequence& body = outer.root();
        if (body.size() != 1 || !body.at(0).second.empty()) return false;
        if (!is_sequential_map(body.at(0).first)) return false;
        auto& inner = dynamic_cast<scf::Map&>(body.at(0).first);
        if (!answer([&] { return may_swap(outer, inner); })) return false;
        // With nothing but blocks inside the Map, the For would become the innermost loop and
        // walk its arrays across rows; a tile of the Map inside it keeps rows contiguous.
        scf::StructuredLoop* swapped = &inner;
        if (!holds_a_loop(inner.root())) {
            transformations::LoopTiling tiling(inner, swap_tile_size);
            if (answer([&] { return tiling.can_be_applied(builder_, analysis_manager_); })) {
                tiling.apply(builder_, analysis_manager_);
                swapped = &tiling.outer_loop();
            }
        }
        transformations::LoopInterchange(outer, *swapped).apply(builder_, analysis_manager_);
        changed();
        return true;
    }

    // Whether outer and the Map it holds, its only child, may trade places.
    bool may_swap(scf::For& outer, scf::Map& inner) {
        scf::Sequence& body = outer.root();
        const std::string& outer_name = outer.indvar()->get_name();
        if (symbolic::uses(inner.init(), outer_name) ||
            symbolic::uses(inner.condition(), outer_name) ||
            symbolic::uses(inner.update(), outer_name)) {
            return false;
        }
        const transformations::Jumps jumps = transformations::jumps_in(inner.root());
        if (jumps.breaks || jumps.any_return()) return false;
        auto& users = analysis_manager_.get<analysis::Users>();
        if (transformations::header_reads_changes_of(outer, body, users) ||
            transformations::header_reads_changes_of(inner, inner.root(), users) ||
            transformations::induction_variable_read_after(outer, analysis_manager_) ||
            transformations::induction_variable_read_after(inner, analysis_manager_) ||
            !swapped_iterations_are_independent(outer)) {
            return false;
        }
        return true;
    }

    // On a copy: for j { for i { body } } from for i { map j { body } }, and whether its outer
    // loop may become a Map.
    bool swapped_iterations_are_independent(scf::For& outer) {
        std::unique_ptr<StructuredVELK> copy = builder_.subject().clone();
        builder::StructuredVELKBuilder builder(*copy);
        analysis::AnalysisManager analysis_manager(*copy);
        auto& copied_outer = dynamic_cast<scf::For&>(*builder.find_element_by_id(outer.element_id()));
        auto& copied_inner = dynamic_cast<scf::Map&>(copied_outer.root().at(0).first);
        scf::For& moved_in = builder.add_for_after(
            copied_outer.root(), copied_inner, copied_outer.indvar(), copied_outer.condition(),
            copied_outer.init(), copied_outer.update(), Assignments(), copied_outer.debug_info());
        builder.move_children(copied_inner.root(), moved_in.root());
        builder.update_loop(copied_outer, copied_inner.indvar(), copied_inner.condition(),
                            copied_inner.init(), copied_inner.update());
        builder.remove_child(copied_outer.root(), 0);
        return For2MapPass().can_be_applied(builder, analysis_manager, copied_outer);
    }

    builder::StructuredVELKBuilder& builder_;
    analysis::AnalysisManager& analysis_manager_;
    Answers& answers_;
    std::unique_ptr<For2MapPass> for_to_map_;
};

// Whether the nest of the loop with this id in the copy becomes a sequence of Maps; the
// answers of its tests go to answers.
bool rewrite_succeeds(StructuredVELK& copy, std::uint64_t loop_id, Answers& answers) {
    try {
        builder::StructuredVELKBuilder builder(copy);
        analysis::AnalysisManager analysis_manager(copy);
        auto& loop = dynamic_cast<scf::For&>(*builder.find_element_by_id(loop_id));
        return NestRewriter(builder, analysis_manager, answers).rewrite(builder.parent(loop), loop);
    } catch (const std::exception&) {
        // A nest the analyses cannot follow stays as written.
        return false;
    }
}

}  // namespace

bool OuterMapRewrite::run_pass(builder::StructuredVELKBuilder& builder,
                               analysis::AnalysisManager& analysis_manager) {
    // Nests with side effects keep their order of effects.
    std::vector<scf::For*> candidates;
    auto& loops = analysis_manager.get<analysis::LoopAnalysis>();
    for (scf::ControlFlowNode* node : loops.outermost_loops()) {
        auto* loop = dynamic_cast<scf::For*>(node);
        if (loop && worth_trying(loop->root()) && !loops.loop_info(loop).has_side_effects) {
            candidates.push_back(loop);
        }
    }
    // Each nest is rewritten after those before it and adds only containers of its own, so a
    // nest may be tried alone.
    const transformations::NestsAlone alone(
        builder.subject(), analysis_manager,
        std::vector<scf::ControlFlowNode*>(candidates.begin(), candidates.end()));
    bool changed = false;
    // A rewrite changes only its own nest, so the loops of the nests after it stay in place.
    for (scf::For* candidate : candidates) {
        scf::For& loop = *candidate;
        const std::uint64_t id = loop.element_id();
        // A Return in the nest keeps every loop around it a For, and so the nest as written.
        if (transformations::jumps_in(loop).any_return()) continue;
        Answers answers;
        std::unique_ptr<StructuredVELK> copy;
        try {
            copy = alone.holds(id) ? alone.copy(builder.subject(), loop) : builder.subject().clone();
        } catch (const std::exception&) {
            continue;
        }
        if (!rewrite_succeeds(*copy, id, answers)) continue;
        // The copy answers as the function as it stands, so the function's nest takes the same
        // steps.
        answers.recorded = true;
        NestRewriter(builder, analysis_manager, answers).rewrite(builder.parent(loop), loop);
        analysis_manager.invalidate_all();
        changed = true;
    }
    return changed;
}

}  // namespace velk::passes::scheduler
