#include "analysis/run_condition.h"

#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_set>

#include "analysis/assumptions_analysis.h"
#include "analysis/user.h"
#include "analysis/users_view.h"
#include "ir/structured_control_flow/sequence.h"
#include "ir/structured_control_flow/structured_loop.h"
#include "symbolic/conjunctive_normal_form.h"

namespace velk::analysis {

namespace scf = structured_control_flow;
using symbolic::Expression;

namespace {

// The slacks of one loop: start <= bound for each clause of its condition, which must each set
// a bound alone, so that the slacks are at least 1 exactly where the first iteration runs and
// everything its body knows holds. None for any other condition, or when a bound or the start
// uses a symbol the region changes; a loop that always runs has no slack.
std::optional<std::vector<Expression>> loop_slacks(
    const scf::StructuredLoop& loop, const std::unordered_set<std::string>& changed) {
    std::vector<Expression> bounds;
    try {
        const symbolic::CNF clauses = symbolic::conjunctive_normal_form(loop.condition());
        bounds = AssumptionsAnalysis::upper_bound_candidates(clauses, loop.indvar());
        if (bounds.size() != clauses.size()) return std::nullopt;
    } catch (const symbolic::CNFException&) {
        return std::nullopt;
    } catch (const std::runtime_error&) {
        return std::nullopt;
    }
    const auto kept = [&](const Expression& e) {
        for (const symbolic::Symbol& s : symbolic::atoms(e)) {
            if (changed.count(s->get_name())) return false;
        }
        return true;
    };
    if (bounds.empty() || !kept(loop.init())) return std::nullopt;
    std::vector<Expression> slacks;
    for (const Expression& bound : bounds) {
        if (!kept(bound)) return std::nullopt;
        const Expression slack =
            symbolic::expand(symbolic::add(symbolic::sub(bound, loop.init()), symbolic::one()));
        if (symcore::is_a<symcore::Integer>(*slack) &&
            symbolic::is_true(symbolic::Le(symbolic::one(), slack))) {
            continue;
        }
        slacks.push_back(slack);
    }
    return slacks;
}

// The loop among the children of body whose own body holds every access of container, or
// null. Whatever else body does, the container is touched only where that loop runs.
const scf::StructuredLoop* loop_holding(const scf::Sequence& body, Users& users,
                                        const std::string& container, std::size_t accesses) {
    if (accesses == 0) return nullptr;
    for (std::size_t k = 0; k < body.size(); ++k) {
        const auto* loop = dynamic_cast<const scf::StructuredLoop*>(&body.at(k).first);
        if (loop != nullptr && UsersView(users, loop->root()).uses(container).size() == accesses) {
            return loop;
        }
    }
    return nullptr;
}

}  // namespace

RunCondition::RunCondition(const scf::ControlFlowNode& region, const UsersView& region_view,
                           Users& users, const std::string& container)
    : scope_(&region) {
    std::unordered_set<std::string> changed;
    for (const User* user : region_view.uses()) {
        if (user->use() != Use::READ) changed.insert(user->container());
    }
    const std::size_t accesses = region_view.uses(container).size();
    const auto* loop = dynamic_cast<const scf::StructuredLoop*>(&region);
    while (loop != nullptr) {
        // A loop without usable bounds may run or not whatever the region's parameters say:
        // what its body knows holds only where it runs, so the nest ends above it.
        const std::optional<std::vector<Expression>> slacks = loop_slacks(*loop, changed);
        if (!slacks) break;
        slacks_.insert(slacks_.end(), slacks->begin(), slacks->end());
        scope_ = &loop->root();
        loop = loop_holding(loop->root(), users, container, accesses);
    }
}

Expression RunCondition::clamp(const Expression& count) const {
    std::vector<bool> used(slacks_.size(), false);
    Expression result = symbolic::one();
    Expression rest = symbolic::one();
    const symcore::vec_basic factors =
        symcore::is_a<symcore::Mul>(*count) ? count->get_args() : symcore::vec_basic{count};
    for (const Expression& factor : factors) {
        bool matched = false;
        for (std::size_t k = 0; k < slacks_.size() && !matched; ++k) {
            if (used[k] || !symbolic::eq(factor, slacks_[k])) continue;
            used[k] = matched = true;
            result = symbolic::mul(result, symbolic::max(symbolic::zero(), factor));
        }
        if (!matched) rest = symbolic::mul(rest, factor);
    }
    // A positive slack factor keeps the sign of the rest, so clamping each part clamps count.
    result = symbolic::mul(result, symbolic::max(symbolic::zero(), rest));
    for (std::size_t k = 0; k < slacks_.size(); ++k) {
        if (used[k]) continue;
        result = symbolic::mul(
            result, symbolic::min(symbolic::one(), symbolic::max(symbolic::zero(), slacks_[k])));
    }
    return result;
}

}  // namespace velk::analysis
