#include "passes/symbol_evolution.h"

#include <deque>
#include <unordered_set>
#include <vector>

#include "analysis/analysis_manager.h"
#include "analysis/data_dependency_analysis.h"
#include "analysis/dominance_analysis.h"
#include "analysis/loop_analysis.h"
#include "analysis/users.h"
#include "analysis/users_view.h"
#include "builder/structured_velk_builder.h"
#include "symbolic/polynomials.h"
#include "symbolic/special_functions.h"
#include "transformations/loop_hazards.h"

namespace velk {
namespace passes {

namespace scf = structured_control_flow;
using analysis::User;
using symbolic::Expression;
using symbolic::Symbol;

Expression scalar_evolution(const scf::StructuredLoop& loop, const Symbol& i, const Expression& u,
                            const Expression& i0, const Symbol& s, const Expression& a,
                            const Expression& b, const std::set<std::string>& candidates) {
    for (const Symbol& symbol : symbolic::atoms(a)) {
        if (!symbolic::eq(symbol, s) && candidates.contains(symbol->get_name())) return {};
    }
    if (!symbolic::uses(a, s) && symbolic::eq(a, b)) return a;
    if (symbolic::eq(a, u) && symbolic::eq(b, i0)) return i;

    const Expression d = analysis::LoopAnalysis::stride(const_cast<scf::StructuredLoop*>(&loop));
    if (d.is_null()) return {};
    const auto& step = static_cast<const symcore::Integer&>(*d);
    if (symbolic::uses(a, i) && !symbolic::uses(a, s)) {
        if (!step.is_positive()) return {};
        const Expression first = symbolic::subs(a, i, symbolic::sub(i0, d));
        if (!symbolic::eq(first, b)) return {};
        return symbolic::subs(a, i, symbolic::sub(i, d));
    }

    // s = s + c once per iteration: b plus c for every iteration before this one. A zero step
    // would divide by zero (such a loop never ends anyway).
    if (step.is_zero()) return {};
    const symbolic::SymbolVec variables = {s};
    const symbolic::Polynomial polynomial = symbolic::polynomial(a, variables);
    if (polynomial.is_null()) return {};
    const symbolic::AffineCoefficients coefficients =
        symbolic::affine_coefficients(polynomial, variables);
    if (coefficients.empty()) return {};
    const auto coefficient = coefficients.find(s);
    const auto constant = coefficients.find(symbolic::constant_symbol());
    if (coefficient == coefficients.end() || constant == coefficients.end()) return {};
    if (!symbolic::eq(coefficient->second, symbolic::one())) return {};
    const Expression c = constant->second;
    if (symbolic::uses(c, i)) return {};
    return symbolic::add(b, symbolic::mul(symbolic::div(symbolic::sub(i, i0), d), c));
}

namespace {

bool is_integer_scalar(const StructuredVELK& function, const std::string& name) {
    if (!function.exists(name)) return false;
    const types::IType& type = function.type(name);
    return type.type_id() == types::TypeID::Scalar && types::is_integer_kind(type.primitive_type());
}

// Whether region writes or moves the name.
bool changes(const analysis::UsersView& region, const std::string& name) {
    return !region.writes(name).empty() || !region.moves(name).empty();
}

// Whether a child of parent from index first up to (not including) last, or the transition of
// one of them, or the transition of child first - 1 besides its assignment to s, changes one
// of the names.
bool changed_before_loop(analysis::Users& users, scf::Sequence& parent, int first, int last,
                         const Symbol& s, const std::vector<std::string>& names) {
    for (int k = first - 1; k < last; ++k) {
        auto [child, transition] = parent.at(static_cast<std::size_t>(k));
        for (const auto& [assigned, value] : transition.assignments()) {
            if (k == first - 1 && symbolic::eq(assigned, s)) continue;
            for (const std::string& name : names) {
                if (assigned->get_name() == name) return true;
            }
        }
        if (k == first - 1) continue;
        const analysis::UsersView view(users, child);
        for (const std::string& name : names) {
            if (changes(view, name)) return true;
        }
    }
    return false;
}

}  // namespace

bool SymbolEvolution::run_pass(builder::StructuredVELKBuilder& builder,
                               analysis::AnalysisManager& analysis_manager) {
    bool applied = false;
    std::deque<scf::ControlFlowNode*> queue = {&builder.subject().root()};
    while (!queue.empty()) {
        scf::ControlFlowNode* node = queue.front();
        queue.pop_front();
        if (auto* sequence = dynamic_cast<scf::Sequence*>(node)) {
            for (std::size_t k = 0; k < sequence->size(); ++k) {
                auto [child, transition] = sequence->at(k);
                if (auto* loop = dynamic_cast<scf::StructuredLoop*>(&child)) {
                    applied |= eliminate_symbols(builder, analysis_manager, *loop, transition);
                }
            }
            for (std::size_t k = 0; k < sequence->size(); ++k) {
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

bool SymbolEvolution::eliminate_symbols(builder::StructuredVELKBuilder& builder,
                                        analysis::AnalysisManager& analysis_manager,
                                        scf::StructuredLoop& loop, scf::Transition& next) {
    scf::Sequence& body = loop.root();
    if (body.size() == 0) return false;
    // The closed form counts one update per iteration: an iteration left early skips it.
    const transformations::Jumps jumps = transformations::jumps_in(body);
    if (jumps.breaks || jumps.continues || jumps.returns) return false;

    const StructuredVELK& function = builder.subject();
    const Symbol i = loop.indvar();
    const Expression u = loop.update();
    const Expression i0 = loop.init();
    auto& users = analysis_manager.get<analysis::Users>();
    auto& dominance = analysis_manager.get<analysis::DominanceAnalysis>();
    auto& dependencies = analysis_manager.get<analysis::DataDependencyAnalysis>();
    const analysis::UsersView view(users, body);
    std::unordered_set<const User*> in_body;
    for (User* user : view.uses()) in_body.insert(user);

    std::vector<std::string> order;
    std::set<std::string> candidates;
    for (User* write : view.writes()) {
        const std::string& name = write->container();
        if (is_integer_scalar(function, name) && candidates.insert(name).second) {
            order.push_back(name);
        }
    }

    scf::Sequence& parent = next.parent();
    const int loop_index = parent.index(loop);
    bool applied = false;
    for (const std::string& name : order) {
        const Symbol s = symbolic::symbol(name);
        if (next.assignments().contains(s)) continue;
        // Stores into an integer container wrap, so a closed form stored once per iteration
        // keeps what the steps kept; a Bool keeps only whether a value is zero, which the
        // steps and the closed form lose at different places.
        if (function.type(name).primitive_type() == types::PrimitiveType::Bool) continue;
        const analysis::UserList writes = view.writes(name);
        if (writes.size() != 1 || view.reads(name).empty()) continue;
        User* w = writes.front();
        auto* update = dynamic_cast<scf::Transition*>(w->element());
        if (update == nullptr || &update->parent() != &body) continue;
        const Expression a = update->assignments().at(s);
        bool used_after = false;
        for (User* user : view.all_uses_after(*w)) {
            if (user->container() == name) used_after = true;
        }
        if (used_after) continue;

        // s changes only through the two assignments, never through its address.
        if (users.num_writes(name) != 2 || users.num_moves(name) != 0 ||
            users.num_views(name) != 0) {
            continue;
        }
        User* w0 = users.writes(name).front() == w ? users.writes(name).back()
                                                   : users.writes(name).front();
        if (!dominance.dominates(*w0, *w)) continue;
        // The start value is set in the loop's own sequence, before it: an enclosing loop
        // would otherwise carry s on from one of its iterations to the next.
        auto* start = dynamic_cast<scf::Transition*>(w0->element());
        const int start_index = start == nullptr ? -1 : parent.index(*start);
        if (start_index < 0 || start_index >= loop_index) continue;
        const Expression b = start->assignments().at(s);

        // After the rewrite s lags one update behind where the old update's value was read:
        // in the header, after the loop, or in an enclosing loop's next iteration.
        bool seen_outside = false;
        for (const auto& [definition, reads] : dependencies.definitions(name)) {
            if (definition != w) continue;
            for (const User* read : reads) {
                if (!in_body.contains(read)) seen_outside = true;
            }
        }
        if (seen_outside) continue;

        // The closed form re-reads b, i0 and a at the top of every iteration.
        if (symbolic::uses(b, s) || symbolic::uses(b, i) || symbolic::uses(i0, i)) continue;
        std::vector<std::string> names = {name};
        for (const Expression& part : {b, i0, a}) {
            for (const Symbol& symbol : symbolic::atoms(part)) {
                if (!symbolic::eq(symbol, i) && !symbolic::eq(symbol, s)) {
                    names.push_back(symbol->get_name());
                }
            }
        }
        bool changed = changed_before_loop(users, parent, start_index + 1, loop_index, s, names);
        for (std::size_t k = 1; k < names.size() && !changed; ++k) {
            changed = changes(view, names[k]);
        }
        if (changed) continue;

        const Expression closed_form = scalar_evolution(loop, i, u, i0, s, a, b, candidates);
        if (closed_form.is_null()) continue;

        scf::ControlFlowNode& first = body.at(0).first;
        builder.add_block_before(body, first, {{s, closed_form}}, first.debug_info());
        update->assignments().erase(s);
        applied = true;
    }
    return applied;
}

}  // namespace passes
}  // namespace velk
