#include "passes/loop_normalization.h"

#include <cstdint>
#include <limits>
#include <optional>

#include "analysis/analysis_manager.h"
#include "analysis/assumptions_analysis.h"
#include "analysis/data_dependency_analysis.h"
#include "analysis/users.h"
#include "analysis/users_view.h"
#include "builder/structured_velk_builder.h"
#include "ir/structured_control_flow/if_else.h"
#include "ir/structured_control_flow/return.h"
#include "ir/structured_control_flow/sequence.h"
#include "ir/structured_control_flow/structured_loop.h"
#include "ir/structured_control_flow/while.h"
#include "symbolic/conjunctive_normal_form.h"
#include "symbolic/polynomials.h"
#include "symbolic/series.h"
#include "symbolic/simplification.h"
#include "symbolic/special_functions.h"
#include "transformations/loop_hazards.h"
#include "types/scalar.h"

namespace velk::passes {

namespace scf = structured_control_flow;

namespace {

using symbolic::CNF;
using symbolic::Condition;
using symbolic::Expression;
using symbolic::Symbol;

Condition rebuild(const CNF& clauses) {
    Condition condition = symbolic::__true__();
    for (const auto& clause : clauses) {
        Condition disjunction = symbolic::__false__();
        for (const Condition& literal : clause) disjunction = symbolic::Or(disjunction, literal);
        condition = symbolic::And(condition, disjunction);
    }
    return condition;
}

std::optional<std::int64_t> small_integer(const Expression& e) {
    if (e.is_null() || !symcore::is_a<symcore::Integer>(*e)) return std::nullopt;
    const auto& value = symcore::down_cast<symcore::Integer>(*e).as_integer_class();
    if (!value.fits_int64() || value.get_int64() < std::numeric_limits<std::int32_t>::min() ||
        value.get_int64() > std::numeric_limits<std::int32_t>::max()) {
        return std::nullopt;
    }
    return value.get_int64();
}

// The literal l < r, as (l, r); nothing for any other kind of literal.
std::optional<std::pair<Expression, Expression>> less_than(const Condition& literal) {
    if (!symcore::is_a<symcore::StrictLessThan>(*literal)) return std::nullopt;
    const auto& relation = symcore::down_cast<symcore::StrictLessThan>(*literal);
    return std::make_pair(relation.get_arg1(), relation.get_arg2());
}

// i < max(init, y) becomes i < y: the variable starts at init and only grows. (Counting down,
// i < init holds after the first iteration, so a clause with another literal could differ.)
Condition drop_init_from_max(const Condition& literal, const Symbol& indvar,
                             const Expression& init) {
    auto sides = less_than(literal);
    if (!sides || !symbolic::eq(sides->first, indvar) ||
        !symcore::is_a<symcore::Max>(*sides->second)) {
        return literal;
    }
    const auto& arguments = symcore::down_cast<symcore::Max>(*sides->second).get_vec();
    if (arguments.size() != 2) return literal;
    if (symbolic::eq(arguments[0], init)) return symbolic::Lt(indvar, arguments[1]);
    if (symbolic::eq(arguments[1], init)) return symbolic::Lt(indvar, arguments[0]);
    return literal;
}

// e != o with e affine in i, solved for i: i < bound for step 1, i > bound for step -1.
Condition bound_inequality(const Condition& literal, const Symbol& indvar, std::int64_t step) {
    if (!symcore::is_a<symcore::Unequality>(*literal)) return literal;
    const auto& relation = symcore::down_cast<symcore::Unequality>(*literal);
    const bool left = symbolic::uses(relation.get_arg1(), indvar);
    const bool right = symbolic::uses(relation.get_arg2(), indvar);
    if (left == right) return literal;
    const Expression e = left ? relation.get_arg1() : relation.get_arg2();
    const Expression other = left ? relation.get_arg2() : relation.get_arg1();
    const symbolic::SymbolVec generators{indvar};
    const symbolic::Polynomial polynomial = symbolic::polynomial(e, generators);
    if (polynomial.is_null()) return literal;
    const symbolic::AffineCoefficients coefficients =
        symbolic::affine_coefficients(polynomial, generators);
    if (coefficients.empty()) return literal;
    const Expression bound =
        symbolic::div(symbolic::sub(other, coefficients.at(symbolic::constant_symbol())),
                      coefficients.at(indvar));
    if (step == 1) return symbolic::Lt(indvar, bound);
    if (step == -1) return symbolic::Gt(indvar, bound);
    return symbolic::Ne(indvar, bound);
}

// Whether the body changes a symbol of e.
bool body_changes(const analysis::UsersView& body, const Expression& e) {
    for (const Symbol& symbol : symbolic::atoms(e)) {
        if (!body.writes(symbol->get_name()).empty() || !body.moves(symbol->get_name()).empty()) {
            return true;
        }
    }
    return false;
}

// Whether every symbol of e is a signed integer container. A rewritten bound such as n - 3 or
// a mirrored index n + 1 - i wraps around where an unsigned value takes part.
bool signed_only(const StructuredVELK& function, const Expression& e) {
    for (const Symbol& symbol : symbolic::atoms(e)) {
        const std::string& name = symbol->get_name();
        if (!function.exists(name)) return false;
        const auto* scalar = dynamic_cast<const types::Scalar*>(&function.type(name));
        if (!scalar || !types::is_signed_kind(scalar->primitive_type())) return false;
    }
    return true;
}

// Whether a Return inside node gives back the container named name.
bool returns(const scf::ControlFlowNode& node, const std::string& name) {
    if (const auto* ret = dynamic_cast<const scf::Return*>(&node)) {
        return ret->is_data() && ret->data() == name;
    }
    if (const auto* sequence = dynamic_cast<const scf::Sequence*>(&node)) {
        for (std::size_t i = 0; i < sequence->size(); ++i) {
            if (returns(sequence->at(i).first, name)) return true;
        }
    } else if (const auto* if_else = dynamic_cast<const scf::IfElse*>(&node)) {
        for (std::size_t i = 0; i < if_else->size(); ++i) {
            if (returns(if_else->at(i).first, name)) return true;
        }
    } else if (const auto* while_loop = dynamic_cast<const scf::While*>(&node)) {
        return returns(while_loop->root(), name);
    } else if (const auto* loop = dynamic_cast<const scf::StructuredLoop*>(&node)) {
        return returns(loop->root(), name);
    }
    return false;
}

}  // namespace

LoopNormalization::LoopNormalization(builder::StructuredVELKBuilder& builder,
                                     analysis::AnalysisManager& analysis_manager)
    : NonStoppingStructuredVELKVisitor(builder, analysis_manager) {}

bool LoopNormalization::accept(scf::For& loop) {
    // Everything this walk reads is taken before its first change; later loops of the walk are
    // judged on it, as each change keeps the facts they need.
    auto& users = analysis_manager_.get<analysis::Users>();
    auto& assumptions_analysis = analysis_manager_.get<analysis::AssumptionsAnalysis>();
    analysis_manager_.get<analysis::DataDependencyAnalysis>();

    const Symbol indvar = loop.indvar();
    bool changed = false;

    // Condition clean-up.
    CNF clauses;
    try {
        clauses = symbolic::conjunctive_normal_form(loop.condition());
    } catch (const symbolic::CNFException&) {
        return false;
    }
    for (auto& clause : clauses) {
        for (Condition& literal : clause) {
            literal =
                symcore::rcp_dynamic_cast<const symcore::Boolean>(symbolic::simplify(literal));
        }
    }
    const Condition cleaned = rebuild(clauses);
    if (!symbolic::eq(cleaned, loop.condition())) {
        builder_.update_loop(loop, indvar, cleaned, loop.init(), loop.update());
        changed = true;
    }

    // The step.
    const auto [affine, coefficient, constant] = symbolic::series::affine_int_coeffs(
        loop.update(), indvar, assumptions_analysis.get(loop, true));
    const std::optional<std::int64_t> step = small_integer(constant);
    if (!affine || !symbolic::eq(coefficient, symbolic::one()) || !step || *step == 0) {
        return changed;
    }

    // Literal rewriting. Both rewrites take the variable to move only by the update: a body
    // that sets it could step over the bound or below the init.
    analysis::UsersView body(users, loop.root());
    const std::string& name = indvar->get_name();
    if (body.writes(name).empty() && body.moves(name).empty()) {
        for (auto& clause : clauses) {
            for (Condition& literal : clause) {
                if (*step > 0) literal = drop_init_from_max(literal, indvar, loop.init());
                literal = bound_inequality(literal, indvar, *step);
            }
        }
        const Condition bounded = rebuild(clauses);
        if (!symbolic::eq(bounded, loop.condition())) {
            builder_.update_loop(loop, indvar, bounded, loop.init(), loop.update());
            changed = true;
        }
    }

    // Start and direction, only for a variable that does nothing but index memory. A Return
    // of it is no use the view holds (nothing follows it), and it names a container: it cannot
    // return the expression that would replace the variable.
    for (analysis::User* use : body.uses(name)) {
        if (!dynamic_cast<data_flow::Memlet*>(use->element())) return changed;
    }
    if (returns(loop.root(), name)) return changed;
    const StructuredVELK& function = builder_.subject();
    if (!signed_only(function, indvar) || !signed_only(function, loop.condition()) ||
        !signed_only(function, loop.init())) {
        return changed;
    }
    try {
        clauses = symbolic::conjunctive_normal_form(loop.condition());
    } catch (const symbolic::CNFException&) {
        return changed;
    }
    const bool single = clauses.size() == 1 && clauses[0].size() == 1;
    const auto sides = single ? less_than(clauses[0][0]) : std::nullopt;
    const Expression start = loop.init();
    Expression final_value;  // the old variable in terms of the new one, after the loop too
    if (*step > 0) {
        if (!symcore::is_a<symcore::Integer>(*start) || symbolic::eq(start, symbolic::zero())) {
            return changed;
        }
        const Expression shifted = symbolic::add(indvar, start);
        Condition condition = symbolic::subs(loop.condition(), indvar, shifted);
        if (sides && symbolic::eq(sides->first, indvar) && !symbolic::uses(sides->second, indvar)) {
            condition = symbolic::Lt(indvar, symbolic::sub(sides->second, start));
        }
        builder_.update_loop(loop, indvar, condition, symbolic::zero(), loop.update());
        loop.root().replace(indvar, shifted);
        final_value = shifted;
    } else if (*step == -1) {
        if (!sides || !symbolic::eq(sides->second, indvar) ||
            symbolic::uses(sides->first, indvar)) {
            return changed;
        }
        // The new index re-reads the bound and the start in every iteration, and after the loop.
        const Expression& bound = sides->first;
        if (symbolic::uses(start, indvar) || body_changes(body, bound) ||
            body_changes(body, start)) {
            return changed;
        }
        const Expression mirrored =
            symbolic::sub(symbolic::add(symbolic::add(start, bound), symbolic::one()), indvar);
        loop.root().replace(indvar, mirrored);
        builder_.update_loop(
            loop, indvar, symbolic::Lt(indvar, symbolic::add(start, symbolic::one())),
            symbolic::add(bound, symbolic::one()), symbolic::add(indvar, symbolic::one()));
        final_value = mirrored;
    } else {
        return changed;
    }

    // The rewritten loop leaves its variable at another value, also when it runs no iteration;
    // where that value is read, the old one is put back right after the loop, before the
    // loop's own transition.
    if (transformations::induction_variable_read_after(loop, analysis_manager_)) {
        scf::Sequence& parent = builder_.parent(loop);
        scf::Transition& after = parent.at(static_cast<std::size_t>(parent.index(loop))).second;
        const Assignments moved = after.assignments();
        after.assignments().clear();
        after.assignments().insert_or_assign(indvar, final_value);
        if (!moved.empty()) builder_.add_block_after(parent, loop, moved, DebugInfo());
    }
    return true;
}

}  // namespace velk::passes
