/*
 * Rewrites a boolean expression tree as a list of clauses by recursive descent on its kind.
 * conjunctive_normal_form() dispatches: conjunctions append the clauses of their operands,
 * disjunctions go through distribute_or(), and negations and equalities go to helpers that rewrite
 * the condition one step and call back into the dispatcher. A condition with no rewriting rule
 * ends as a one-literal clause, except under a negation, where it raises CNFException.
 */
#include "symbolic/conjunctive_normal_form.h"

namespace velk {
namespace symbolic {

namespace {

bool is_relation(const Expression& e) {
    switch (e->get_type_code()) {
        case symcore::TypeID::Equality:
        case symcore::TypeID::Unequality:
        case symcore::TypeID::LessThan:
        case symcore::TypeID::StrictLessThan:
            return true;
        default:
            return false;
    }
}

// Operands of a connective in its argument order, each checked to be a condition.
std::vector<Condition> operands(const Condition& c) {
    std::vector<Condition> result;
    for (const auto& arg : c->get_args()) result.push_back(symcore::rcp_dynamic_cast<const symcore::Boolean>(arg));
    return result;
}

// Comparison of a relation with a boolean constant: the relation itself or its negation.
CNF equality_form(const Condition& c, bool equal) {
    const auto& rel = symcore::down_cast<symcore::Relational>(*c);
    const Expression& l = rel.get_arg1();
    const Expression& r = rel.get_arg2();
    // An equality between plain values, such as x == 3, is already a literal. From here on at
    // least one side is a relation, as in (x < 3) == true.
    if (!is_relation(l) && !is_relation(r)) return {{c}};

    auto as_condition = [](const Expression& e) { return symcore::rcp_dynamic_cast<const symcore::Boolean>(e); };
    // l == r holds the other side as it is when one side is true, negated when one is false;
    // l != r the other way round.
    if (symbolic::is_true(l)) return conjunctive_normal_form(equal ? as_condition(r) : symbolic::Not(as_condition(r)));
    if (symbolic::is_true(r)) return conjunctive_normal_form(equal ? as_condition(l) : symbolic::Not(as_condition(l)));
    if (symbolic::is_false(l)) return conjunctive_normal_form(equal ? symbolic::Not(as_condition(r)) : as_condition(r));
    if (symbolic::is_false(r)) return conjunctive_normal_form(equal ? symbolic::Not(as_condition(l)) : as_condition(l));
    // A relation compared with something other than a constant, as in (x < 3) == (y < 2), is not
    // split and stays one literal.
    return {{c}};
}

// Moves the negation in c one level inwards and converts the outcome again; c must be a Not. not
// (a and b) becomes (not a) or (not b), whose negations may come back here with smaller operands,
// so the recursion ends.
CNF negation_form(const Condition& c) {
    const Condition x = symcore::down_cast<symcore::Not>(*c).get_arg();
    switch (x->get_type_code()) {
        case symcore::TypeID::Not:
            return conjunctive_normal_form(symcore::down_cast<symcore::Not>(*x).get_arg());
        case symcore::TypeID::And: {
            const auto args = operands(x);
            if (args.size() != 2) throw CNFException("Non-binary And encountered");
            return conjunctive_normal_form(symbolic::Or(symbolic::Not(args[0]), symbolic::Not(args[1])));
        }
        case symcore::TypeID::Or: {
            const auto args = operands(x);
            if (args.size() != 2) throw CNFException("Non-binary Or encountered");
            return conjunctive_normal_form(symbolic::And(symbolic::Not(args[0]), symbolic::Not(args[1])));
        }
        case symcore::TypeID::Equality:
        case symcore::TypeID::Unequality:
        case symcore::TypeID::LessThan:
        case symcore::TypeID::StrictLessThan: {
            const auto& rel = symcore::down_cast<symcore::Relational>(*x);
            const Expression& a = rel.get_arg1();
            const Expression& b = rel.get_arg2();
            // The opposite relation keeps the operand order: not (a <= b) becomes a > b, and not
            // (a < b) becomes a >= b. The new relation is converted in turn, because an equality
            // may still hold a truth constant for equality_form() to remove.
            switch (x->get_type_code()) {
                case symcore::TypeID::Equality: return conjunctive_normal_form(symbolic::Ne(a, b));
                case symcore::TypeID::Unequality: return conjunctive_normal_form(symbolic::Eq(a, b));
                case symcore::TypeID::LessThan: return conjunctive_normal_form(symbolic::Gt(a, b));
                default: return conjunctive_normal_form(symbolic::Ge(a, b));
            }
        }
        default:
            throw CNFException("Unknown Not encountered");
    }
}

} // namespace

CNF distribute_or(const CNF& a, const CNF& b) {
    CNF result;
    for (const auto& ca : a) {
        for (const auto& cb : b) {
            // Copied, since ca is needed again for the next clause of b.
            std::vector<Condition> clause(ca);
            clause.insert(clause.end(), cb.begin(), cb.end());
            result.push_back(std::move(clause));
        }
    }
    return result;
}

CNF conjunctive_normal_form(const Condition& c) {
    switch (c->get_type_code()) {
        case symcore::TypeID::Equality:
            return equality_form(c, true);
        case symcore::TypeID::Unequality:
            return equality_form(c, false);
        case symcore::TypeID::Not:
            return negation_form(c);
        case symcore::TypeID::And: {
            CNF result;
            for (const auto& arg : operands(c)) {
                CNF part = conjunctive_normal_form(arg);
                result.insert(result.end(), part.begin(), part.end());
            }
            return result;
        }
        case symcore::TypeID::Or: {
            const auto args = operands(c);
            if (args.empty()) return {{c}};
            // The fold starts from the first operand, not from an empty CNF, because
            // distribute_or() with an empty side yields nothing. (a and b) or (c and d) gives the
            // four clauses {a, c}, {a, d}, {b, c}, {b, d}.
            CNF result = conjunctive_normal_form(args.front());
            for (std::size_t i = 1; i < args.size(); ++i) {
                result = distribute_or(result, conjunctive_normal_form(args[i]));
            }
            return result;
        }
        default:
            return {{c}};
    }
}

} // namespace symbolic
} // namespace velk
