/*
 * Moves child 0 of a loop's body into a Map placed before the loop, so that child 0 finishes all
 * its iterations before the rest of the body starts its first. can_be_applied decides from the
 * jumps, the header's reads and the loop-carried dependences whether that order is sound. apply
 * relies on that answer without checking again, and drops all cached analyses at the end because
 * the tree has changed.
 */
#include "transformations/loop_distribute.h"

#include <stdexcept>

#include <nlohmann/json.hpp>

#include "analysis/analysis_manager.h"
#include "analysis/data_dependency_analysis.h"
#include "analysis/users.h"
#include "analysis/users_view.h"
#include "builder/structured_velk_builder.h"
#include "transformations/loop_hazards.h"
#include "transformations/transformation_description.h"
#include "transformations/values_kept_inside.h"

namespace velk::transformations {

namespace scf = structured_control_flow;

LoopDistribute::LoopDistribute(scf::StructuredLoop& loop) : loop_(loop) {}

bool LoopDistribute::can_be_applied(builder::StructuredVELKBuilder& builder,
                                    analysis::AnalysisManager& analysis_manager) {
    scf::Sequence& body = loop_.root();
    if (body.size() < 2) return false;
    // Assignments on this transition run in each iteration between child 0 and child 1, so they
    // would have to be split as well.
    if (!body.at(0).second.empty()) return false;
    scf::ControlFlowNode& first = body.at(0).first;

    // Break and Return count anywhere in the body, Continue only in child 0: in a later child it
    // ends an iteration whose child 0 has already run.
    const Jumps jumps = jumps_in(body);
    if (jumps.breaks || jumps.any_return() || jumps_in(first).continues) return false;
    auto& users = analysis_manager.get<analysis::Users>();
    if (header_reads_changes_of(loop_, body, users)) return false;

    analysis::DataDependencyAnalysis dependencies(builder.subject(), true);
    dependencies.run_loops(analysis_manager);
    // A loop no path reaches (after a Return) has no table; it is left as it is.
    if (!dependencies.available(loop_)) return false;
    analysis::UsersView first_users(users, first);
    if (!first_users.views().empty() || !first_users.moves().empty()) return false;
    // Dependences among the remaining children don't matter, since those keep their order. With {
    // t = A[i]; B[i] = t; } the write-write overlap on t still refuses: after the split the second
    // statement would see only the last t.
    for (const auto& [container, kind] : dependencies.dependencies(loop_)) {
        if (!uses_storage_of(first, container, analysis_manager)) continue;
        if (kind != analysis::LOOP_CARRIED_DEPENDENCY_WRITE_WRITE ||
            !keeps_values_inside(builder.subject(), first, container, analysis_manager)) {
            return false;
        }
    }
    return true;
}

void LoopDistribute::apply(builder::StructuredVELKBuilder& builder,
                           analysis::AnalysisManager& analysis_manager) {
    const symbolic::Symbol indvar = loop_.indvar();
    const symbolic::Condition condition = loop_.condition();
    const symbolic::Expression update = loop_.update();
    const symbolic::Expression init = loop_.init();
    // The owner links, not a walk of the whole function.
    scf::Sequence& parent = builder.parent(loop_);

    scf::ScheduleType schedule = scf::ScheduleType_Sequential::create();
    if (auto* map = dynamic_cast<scf::Map*>(&loop_)) schedule = map->schedule_type();

    // The new Map gets no assignments; those after the loop stay on the loop's own transition and
    // so still run once, after both loops.
    scf::Map& map = builder.add_map_before(parent, loop_, indvar, condition, init, update,
                                           schedule, Assignments(), loop_.debug_info());
    // Move first, rename second: replace then covers the child's reads of the old induction
    // variable together with the Map's header, while the loop keeps the old name.
    builder.move_child(loop_.root(), 0, map.root());

    const std::string name = builder.find_new_name(indvar->get_name());
    builder.add_container(name, builder.subject().type(indvar->get_name()));
    map.replace(indvar, symbolic::symbol(name));

    analysis_manager.invalidate_all();
}

void LoopDistribute::to_json(nlohmann::json& description) const {
    if (!description::loop_type(loop_)) {
        throw std::runtime_error(description::unsupported_loop_message(loop_));
    }
    description["transformation_type"] = name();
    description::write_loop(description, "0", loop_);
}

LoopDistribute LoopDistribute::from_json(builder::StructuredVELKBuilder& builder,
                                         const nlohmann::json& description,
                                         LoopsById* loops) {
    return LoopDistribute(
        description::find_loop(builder, description::loop_id(description, "0"), loops));
}

}  // namespace velk::transformations
