#include "passes/while_to_for_conversion.h"

#include <deque>
#include <set>

#include "analysis/analysis_manager.h"
#include "analysis/scope_analysis.h"
#include "analysis/users.h"
#include "analysis/users_view.h"
#include "builder/structured_velk_builder.h"
#include "types/type.h"

namespace velk::passes {

namespace scf = structured_control_flow;

namespace {

// The exit test: the last child of the body, an if-else of two cases with nothing assigned
// after it, one case only a Break and the other only a Continue.
scf::IfElse* exit_test(scf::Sequence& body) {
    if (body.size() < 2) return nullptr;
    auto [last, transition] = body.at(body.size() - 1);
    auto* test = dynamic_cast<scf::IfElse*>(&last);
    if (!test || !transition.empty() || test->size() != 2) return nullptr;
    bool has_break = false;
    bool has_continue = false;
    for (std::size_t k = 0; k < 2; ++k) {
        scf::Sequence& branch = test->at(k).first;
        if (branch.size() != 1) return nullptr;
        has_break = has_break || dynamic_cast<scf::Break*>(&branch.at(0).first) != nullptr;
        has_continue = has_continue || dynamic_cast<scf::Continue*>(&branch.at(0).first) != nullptr;
    }
    return has_break && has_continue ? test : nullptr;
}

// The condition under which the loop goes on.
symbolic::Condition continue_condition(scf::IfElse& test) {
    const bool break_second = dynamic_cast<scf::Break*>(&test.at(1).first.at(0).first) != nullptr;
    return break_second ? test.at(0).second : test.at(1).second;
}

// Whether transition belongs to sequence or to a sequence nested in it through sequences only:
// with no jump before the exit test, it then runs once in every iteration.
bool runs_every_iteration(const scf::Transition& transition, const scf::Sequence& sequence) {
    for (std::size_t k = 0; k < sequence.size(); ++k) {
        auto [child, after] = sequence.at(k);
        if (&after == &transition) return true;
        const auto* nested = dynamic_cast<const scf::Sequence*>(&child);
        if (nested && runs_every_iteration(transition, *nested)) return true;
    }
    return false;
}

// The scalar of the exit condition that the body writes, with its one write, which must be an
// assignment of a transition; null when there is none, or more than one candidate.
analysis::User* find_counter(StructuredVELK& function, analysis::UsersView& view,
                             const symbolic::Condition& condition) {
    analysis::User* counter = nullptr;
    for (const symbolic::Symbol& atom : symbolic::atoms(condition)) {
        if (symbolic::is_pointer(atom)) return nullptr;
        if (function.type(atom->get_name()).type_id() != types::TypeID::Scalar) return nullptr;
        const analysis::UserList writes = view.writes(atom->get_name());
        if (writes.empty()) continue;
        if (writes.size() > 1 || counter != nullptr) return nullptr;
        if (!dynamic_cast<scf::Transition*>(writes.front()->element())) return nullptr;
        counter = writes.front();
    }
    return counter;
}

// Whether a Break, Continue or Return outside nested loops can leave the body before the exit
// test.
bool jumps_before_exit(scf::Sequence& body, const scf::IfElse& test) {
    std::deque<scf::ControlFlowNode*> queue{&body};
    while (!queue.empty()) {
        scf::ControlFlowNode* node = queue.front();
        queue.pop_front();
        if (dynamic_cast<scf::Break*>(node) || dynamic_cast<scf::Continue*>(node) ||
            dynamic_cast<scf::Return*>(node)) {
            return true;
        }
        if (auto* sequence = dynamic_cast<scf::Sequence*>(node)) {
            for (std::size_t k = 0; k < sequence->size(); ++k) {
                queue.push_back(&sequence->at(k).first);
            }
        } else if (auto* if_else = dynamic_cast<scf::IfElse*>(node); if_else && if_else != &test) {
            for (std::size_t k = 0; k < if_else->size(); ++k) {
                queue.push_back(&if_else->at(k).first);
            }
        }
    }
    return false;
}

// Whether the loop is the only child of a single-case if-else whose condition is the loop's
// condition on entry: as written, or with the counter replaced by the value that the transition
// just before the if-else gives it. A For tests its condition before the first iteration, which
// the While does not.
bool guarded(analysis::AnalysisManager& analysis_manager, scf::While& loop,
             const symbolic::Condition& condition, const symbolic::Symbol& counter) {
    auto& scopes = analysis_manager.get<analysis::ScopeAnalysis>();
    auto* branch = dynamic_cast<scf::Sequence*>(scopes.parent_scope(&loop));
    if (!branch || branch->size() != 1) return false;
    auto* guard = dynamic_cast<scf::IfElse*>(scopes.parent_scope(branch));
    if (!guard || guard->size() != 1 || &guard->at(0).first != branch) return false;
    const symbolic::Condition tested = guard->at(0).second;
    if (symbolic::eq(tested, condition)) return true;

    auto* parent = dynamic_cast<scf::Sequence*>(scopes.parent_scope(guard));
    if (!parent) return false;
    const int position = parent->index(*guard);
    if (position <= 0) return false;
    const Assignments& before =
        parent->at(static_cast<std::size_t>(position - 1)).second.assignments();
    auto entry = before.find(counter);
    if (entry == before.end()) return false;
    // The guard reads the values after the transition; one of them in the counter's new value
    // would be read before it.
    for (const auto& [assigned, value] : before) {
        if (symbolic::uses(entry->second, assigned)) return false;
    }
    return symbolic::eq(tested, symbolic::subs(condition, counter, entry->second));
}

}  // namespace

bool WhileToForConversion::can_be_applied(builder::StructuredVELKBuilder& builder,
                                          analysis::AnalysisManager& analysis_manager,
                                          scf::While& loop) {
    scf::Sequence& body = loop.root();
    scf::IfElse* test = exit_test(body);
    if (!test) return false;
    const symbolic::Condition first = test->at(0).second;
    if (!symbolic::is_true(symbolic::Eq(symbolic::Not(first), test->at(1).second))) return false;

    auto& users = analysis_manager.get<analysis::Users>();
    analysis::UsersView view(users, body);
    analysis::User* write = find_counter(builder.subject(), view, first);
    if (!write) return false;
    auto& transition = *static_cast<scf::Transition*>(write->element());
    if (!runs_every_iteration(transition, body)) return false;

    const symbolic::Symbol counter = symbolic::symbol(write->container());
    const symbolic::Expression update = transition.assignments().at(counter);
    // The For computes the update after the whole body; the transition reads every symbol as it
    // was before any of its own assignments.
    for (const auto& [assigned, value] : transition.assignments()) {
        if (!symbolic::eq(assigned, counter) && symbolic::uses(update, assigned)) return false;
    }
    std::set<std::string> read_by_update;
    for (const symbolic::Symbol& atom : symbolic::atoms(update)) {
        read_by_update.insert(atom->get_name());
    }
    for (analysis::User* later : view.all_uses_after(*write)) {
        if (later->use() == analysis::Use::WRITE && read_by_update.contains(later->container())) {
            return false;
        }
    }
    if (jumps_before_exit(body, *test)) return false;
    return guarded(analysis_manager, loop, continue_condition(*test), counter);
}

void WhileToForConversion::apply(builder::StructuredVELKBuilder& builder,
                                 analysis::AnalysisManager& analysis_manager, scf::Sequence& parent,
                                 scf::While& loop) {
    scf::Sequence& body = loop.root();
    scf::IfElse& test = *exit_test(body);
    const symbolic::Condition condition = continue_condition(test);

    auto& users = analysis_manager.get<analysis::Users>();
    analysis::UsersView view(users, body);
    analysis::User* write = find_counter(builder.subject(), view, test.at(0).second);
    auto& transition = *static_cast<scf::Transition*>(write->element());
    const symbolic::Symbol counter = symbolic::symbol(write->container());
    const symbolic::Expression update = transition.assignments().at(counter);

    // The body keeps computing the next value, now into a fresh container that the rest of the
    // iteration reads; the For's update assigns the counter itself.
    const std::string next_name = builder.find_new_name(counter->get_name());
    builder.add_container(next_name, builder.subject().type(counter->get_name()));
    const symbolic::Symbol next = symbolic::symbol(next_name);
    for (analysis::User* later : view.all_uses_after(*write)) {
        if (later->container() == counter->get_name()) later->element()->replace(counter, next);
    }
    transition.assignments().erase(counter);
    transition.assignments().insert_or_assign(next, update);

    scf::For& converted = builder.convert_while(parent, loop, counter, condition, counter, update);
    builder.remove_child(converted.root(), converted.root().size() - 1);
}

bool WhileToForConversion::run_pass(builder::StructuredVELKBuilder& builder,
                                    analysis::AnalysisManager& analysis_manager) {
    bool applied = false;
    std::deque<scf::ControlFlowNode*> queue{&builder.subject().root()};
    while (!queue.empty()) {
        scf::ControlFlowNode* node = queue.front();
        queue.pop_front();
        if (auto* sequence = dynamic_cast<scf::Sequence*>(node)) {
            for (std::size_t k = 0; k < sequence->size(); ++k) {
                auto* loop = dynamic_cast<scf::While*>(&sequence->at(k).first);
                if (loop && can_be_applied(builder, analysis_manager, *loop)) {
                    apply(builder, analysis_manager, *sequence, *loop);
                    applied = true;
                    // The loops nested in this one are tested in this run as well, against the
                    // function as it now is.
                    analysis_manager.invalidate_all();
                }
                queue.push_back(&sequence->at(k).first);
            }
        } else if (auto* if_else = dynamic_cast<scf::IfElse*>(node)) {
            for (std::size_t k = 0; k < if_else->size(); ++k) {
                queue.push_back(&if_else->at(k).first);
            }
        } else if (auto* while_loop = dynamic_cast<scf::While*>(node)) {
            queue.push_back(&while_loop->root());
        } else if (auto* loop = dynamic_cast<scf::StructuredLoop*>(node)) {
            queue.push_back(&loop->root());
        }
    }
    return applied;
}

}  // namespace velk::passes
