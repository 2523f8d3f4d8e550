#include "targets/openmp/omp_loop_shape.h"

#include "analysis/users.h"
#include "analysis/users_view.h"
#include "ir/structured_control_flow/map.h"
#include "transformations/loop_hazards.h"

namespace velk::omp {

namespace scf = structured_control_flow;

namespace {

std::string text(const symbolic::Expression& e) { return symcore::str(*e); }

// A symbol of e that the region writes; empty when there is none.
std::string written_symbol(const symbolic::Expression& e, analysis::UsersView& body) {
    for (const symbolic::Symbol& symbol : symbolic::atoms(e)) {
        if (!body.writes(symbol->get_name()).empty()) return symbol->get_name();
    }
    return "";
}

}  // namespace

std::string omp_loop_refusal(const scf::Map& map, analysis::Users& users) {
    const symbolic::Symbol i = map.indvar();
    const std::string name = i->get_name();
    analysis::UsersView body(users, map.root());

    if (symbolic::uses(map.init(), i)) {
        return "its start " + text(map.init()) + " reads " + name;
    }

    // i + c with c free of i and unchanged by the body, non-zero when it is a number.
    const symbolic::Expression step = symbolic::expand(symbolic::sub(map.update(), i));
    if (symbolic::uses(step, i)) {
        return "its update " + text(map.update()) + " does not add a fixed step to " + name;
    }
    const bool constant_step = symcore::is_a<symcore::Integer>(*step);
    if (constant_step && symcore::down_cast<symcore::Integer>(*step).is_zero()) {
        return "its update " + text(map.update()) + " leaves " + name + " unchanged";
    }
    if (!symcore::is_a_sub<symcore::Number>(*step)) {
        if (std::string changed = written_symbol(step, body); !changed.empty()) {
            return "its step " + text(step) + " changes inside the loop (" + changed +
                   " is written there)";
        }
    } else if (!constant_step) {
        return "its step " + text(step) + " is not an integer";
    }

    // One relation of i against a bound free of i; a > b and a >= b are held as b < a, b <= a.
    const symbolic::Condition condition = map.condition();
    const std::string refused_condition = "its condition " + text(condition) +
                                          " is not one comparison (<, <=, >, >=, !=) of " + name +
                                          " with a bound free of " + name;
    const bool ordered = symcore::is_a<symcore::StrictLessThan>(*condition) ||
                         symcore::is_a<symcore::LessThan>(*condition);
    if (!ordered && !symcore::is_a<symcore::Unequality>(*condition)) return refused_condition;
    const auto& relation = symcore::down_cast<symcore::Relational>(*condition);
    const bool i_left = symbolic::eq(relation.get_arg1(), i);
    const bool i_right = symbolic::eq(relation.get_arg2(), i);
    if (i_left == i_right) return refused_condition;
    const symbolic::Expression bound = i_left ? relation.get_arg2() : relation.get_arg1();
    if (symbolic::uses(bound, i)) return refused_condition;
    if (std::string changed = written_symbol(bound, body); !changed.empty()) {
        return "its bound " + text(bound) + " changes inside the loop (" + changed +
               " is written there)";
    }
    // With != the direction comes from the step alone, and clang reads a step it cannot see
    // as counting down: i != n stepping by a positive s runs no iteration at all.
    if (!ordered && !constant_step) {
        return "its condition " + text(condition) + " compares with != but its step " +
               text(step) + " is not a number";
    }
    // i < n counting down (or n < i counting up) never ends once it starts; OpenMP refuses a
    // step whose sign it can see going the wrong way.
    if (ordered && constant_step) {
        const bool increasing = symcore::down_cast<symcore::Integer>(*step).is_positive();
        if (increasing != i_left) {
            return "its step " + text(step) + " moves " + name + " away from the bound of " +
                   text(condition);
        }
    }

    const transformations::Jumps jumps = transformations::jumps_in(map.root());
    if (jumps.breaks) return "its body breaks out of it";
    if (jumps.any_return()) return "its body returns from the function";
    return "";
}

}  // namespace velk::omp
