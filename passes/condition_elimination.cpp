/*
 * Removes an if around a loop when its condition only repeats the loop's own test for the first
 * iteration. It looks for a one-case if-else whose body is a single loop and moves that body into
 * a new sequence that takes the if-else's place.
 */
#include "passes/condition_elimination.h"

#include "analysis/analysis_manager.h"
#include "analysis/users.h"
#include "analysis/users_view.h"
#include "builder/structured_velk_builder.h"

namespace velk::passes {

namespace scf = structured_control_flow;

ConditionElimination::ConditionElimination(builder::StructuredVELKBuilder& builder,
                                           analysis::AnalysisManager& analysis_manager)
    : NonStoppingStructuredVELKVisitor(builder, analysis_manager) {}

bool ConditionElimination::accept(scf::Sequence& parent) {
    bool applied = false;
    for (std::size_t k = 0; k < parent.size(); ++k) {
        auto [child, transition] = parent.at(k);
        auto* if_else = dynamic_cast<scf::IfElse*>(&child);
        if (!if_else || if_else->size() != 1) continue;
        scf::Sequence& body = if_else->at(0).first;
        if (body.size() != 1 || !dynamic_cast<scf::StructuredLoop*>(&body.at(0).first)) continue;
        applied = eliminate_condition(parent, *if_else, transition) || applied;
    }
    return applied;
}

bool ConditionElimination::eliminate_condition(scf::Sequence& parent, scf::IfElse& if_else,
                                               scf::Transition& transition) {
    auto [body, guard] = if_else.at(0);
    auto& loop = dynamic_cast<scf::StructuredLoop&>(body.at(0).first);
    const symbolic::Symbol indvar = loop.indvar();

    // Without the guard the loop assigns its init even when it runs no iteration.
    auto& users = analysis_manager_.get<analysis::Users>();
    analysis::UsersView view(users, body);
    // Fewer reads inside the body than overall means that one lies outside it and could see that
    // value.
    if (view.reads(indvar->get_name()).size() < users.num_reads(indvar->get_name())) return false;

    // For a loop from i = 0 with condition i < N, the guard has to equal 0 < N.
    if (!symbolic::eq(symbolic::subs(loop.condition(), indvar, loop.init()), guard)) return false;

    scf::Sequence& unguarded =
        builder_.add_sequence_before(parent, if_else, transition.assignments(), DebugInfo());
    builder_.move_children(body, unguarded);
    // The index is looked up afresh because the inserted sequence shifted the if-else by one. The
    // new sequence ends up at the old index, so the loop in accept goes on with the next child.
    builder_.remove_child(parent, static_cast<std::size_t>(parent.index(if_else)));
    return true;
}

}  // namespace velk::passes
