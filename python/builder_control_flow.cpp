/*
 * Opens and closes nested control flow while a function is built statement by statement, and
 * appends transitions and returns in between. The shared state is scope_stack_, whose top entry
 * holds a sequence, the node that owns it and a small state number. Each begin method for an if or
 * a loop pushes an entry, and the matching end method pops it after checking the owner's kind, so
 * regions must be closed in the reverse order of opening. Conditions and bounds arrive as text and
 * are parsed into symbolic expressions before the node is appended.
 */
#include <stdexcept>
#include <string>

#include "analysis/proven_bounds.h"
#include "python/expression_text.h"
#include "python/py_structured_velk_builder.h"

namespace velk::python {

namespace scf = structured_control_flow;

namespace {

symbolic::Condition boolean_condition(const std::string& text, const Function& function) {
    symbolic::Expression expression = parse_expression(text, function);
    // An integer expression is refused, not read as "not zero": n must be written as a comparison.
    // The static cast below does no check of its own and relies on this test.
    if (!symcore::is_a_sub<symcore::Boolean>(*expression)) {
        throw std::runtime_error("Condition must be a boolean expression: " + text);
    }
    return symcore::rcp_static_cast<const symcore::Boolean>(expression);
}

// Whether a fraction or a double occurs anywhere: a symbol holds integers only.
bool has_fraction(const symbolic::Expression& e) {
    // Looks at the node itself and then at its arguments, so the fraction in i + 1/2 is found one
    // level down. Leaves have no arguments, which ends the recursion.
    if (symcore::is_a<symcore::Rational>(*e) || symcore::is_a<symcore::RealDouble>(*e)) return true;
    for (const symbolic::Expression& arg : e->get_args()) {
        if (has_fraction(arg)) return true;
    }
    return false;
}

enum class Sign { Positive, Negative, Unknown };

// A number's own sign (0 counts as positive, as it always has); otherwise a sign the
// assumptions prove, such as that of 2*u + 1 for an unsigned u.
Sign step_sign(const symbolic::Expression& step, const Function& function) {
    // A literal step needs no assumptions. For a symbolic step the proof asks for at least 1,
    // which for integers is the same as being above 0; the negated step is tried next, so -n is
    // Negative when n is known to be at least 1.
    if (symcore::is_a_sub<symcore::Number>(*step)) {
        return symcore::down_cast<symcore::Number>(*step).is_negative() ? Sign::Negative
                                                                         : Sign::Positive;
    }
    if (analysis::proven_at_least(step, 1, function.assumptions())) return Sign::Positive;
    if (analysis::proven_at_least(symcore::neg(step), 1, function.assumptions())) {
        return Sign::Negative;
    }
    return Sign::Unknown;
}

// The loop runs as range(init, end, step) would. A step of unknown sign takes the test that
// holds for either sign; the analyses see no single bound in it and leave the loop a For.
symbolic::Condition loop_condition(const symbolic::Symbol& indvar, const symbolic::Expression& end,
                                   const symbolic::Expression& step, const Function& function) {
    // The end is exclusive in both directions. From 10 to 0 with step -3 the loop takes 10, 7, 4
    // and 1, then stops at -2 because -2 > 0 fails.
    switch (step_sign(step, function)) {
        case Sign::Positive: return symcore::Lt(indvar, end);
        case Sign::Negative: return symcore::Gt(indvar, end);
        case Sign::Unknown: break;
    }
    const symbolic::Expression zero = symbolic::zero();
    // At most one half can hold for a given step. If a step of unknown sign turns out to be 0 at
    // run time, both halves are false and the body is not entered.
    return symbolic::Or(symbolic::And(symcore::Lt(zero, step), symcore::Lt(indvar, end)),
                        symbolic::And(symcore::Lt(step, zero), symcore::Gt(indvar, end)));
}

} // namespace

// Gives the sequence a new region goes into, or refuses it. The stack holds the root plus the open
// regions, so with a limit of 3 a size of 3 (two regions open) still admits a third, and a size of
// 4 throws. It must run before the new node is appended.
scf::Sequence& PyStructuredVELKBuilder::sequence_for_new_region() {
    scf::Sequence& sequence = current_sequence();
    // The root entry opens no region.
    if (scope_stack_.size() > max_region_nesting) {
        throw std::runtime_error("Control flow nested more than " +
                                 std::to_string(max_region_nesting) +
                                 " regions deep: the function would not load back from its "
                                 "own dump");
    }
    return sequence;
}

PyStructuredVELKBuilder::Handle PyStructuredVELKBuilder::add_block(const DebugInfo& debug_info) {
    scf::Sequence& sequence = current_sequence();
    return remember(edit().add_block(sequence, {}, debug_info));
}

void PyStructuredVELKBuilder::add_transition(const std::string& lhs, const std::string& rhs,
                                             const DebugInfo& debug_info) {
    scf::Sequence& sequence = current_sequence();
    symbolic::Symbol symbol =
        symcore::rcp_dynamic_cast<const symcore::Symbol>(parse_expression(lhs, edit().subject()));
    symbolic::Expression value = parse_expression(rhs, edit().subject());
    // Refused ahead of add_block, so the sequence gains no block from a value a symbol cannot
    // hold.
    if (has_fraction(value)) throw std::runtime_error("Unsupported transition expression: " + rhs);
    // The block carries no computation; the assignment sits on the transition that leaves it.
    edit().add_block(sequence, {{symbol, value}}, debug_info);
    // The block just added is the last child of the sequence, and second is its transition, the
    // one part that has operands to check.
    sequence.at(sequence.size() - 1).second.check_operands(edit().subject());
}

void PyStructuredVELKBuilder::add_return(const std::string& data, const DebugInfo& debug_info) {
    scf::Sequence& sequence = current_sequence();
    edit().add_return(sequence, data, {}, debug_info);
}

void PyStructuredVELKBuilder::add_constant_return(const std::string& value,
                                                  const types::IType& type,
                                                  const DebugInfo& debug_info) {
    scf::Sequence& sequence = current_sequence();
    edit().add_constant_return(sequence, value, type, {}, debug_info);
}

void PyStructuredVELKBuilder::begin_if(const std::string& condition,
                                       const DebugInfo& debug_info) {
    scf::Sequence& sequence = sequence_for_new_region();
    symbolic::Condition guard = boolean_condition(condition, edit().subject());
    scf::IfElse& if_else = edit().add_if_else(sequence, {}, debug_info);
    scf::Sequence& branch = edit().add_case(if_else, guard, debug_info);
    if_else.check_operands(edit().subject());
    // State 0 marks the first branch and 1 the else branch; begin_else uses it to refuse a second
    // else.
    scope_stack_.push_back({branch, &if_else, 0});
}

void PyStructuredVELKBuilder::begin_else(const DebugInfo& debug_info) {
    edit();
    ScopeEntry& top = scope_stack_.back();
    // The cast gives null when the innermost open region is a loop, so an else cannot reach past
    // an unclosed loop to an outer if.
    auto* if_else = dynamic_cast<scf::IfElse*>(top.owner);
    if (if_else == nullptr || top.state != 0) {
        throw std::runtime_error("Cannot begin_else: not in an if block or already in else");
    }
    // The else branch is a second case guarded by the negation of the first, so exactly one of the
    // two holds.
    symbolic::Condition negated = symcore::logical_not(if_else->at(0).second);
    scf::Sequence& branch = edit().add_case(*if_else, negated, debug_info);
    // Replaces the entry instead of nesting a new one, so the depth stays the same and one end_if
    // closes both branches. if_else was copied out beforehand because pop_back ends the entry that
    // top refers to.
    scope_stack_.pop_back();
    scope_stack_.push_back({branch, if_else, 1});
}

void PyStructuredVELKBuilder::end_if() {
    edit();
    // Both branches have the IfElse as owner, so this closes an if with or without an else.
    if (dynamic_cast<scf::IfElse*>(scope_stack_.back().owner) == nullptr) {
        throw std::runtime_error("Cannot end_if: not in an if/else block");
    }
    scope_stack_.pop_back();
}

void PyStructuredVELKBuilder::begin_while(const std::string& condition,
                                          const DebugInfo& debug_info) {
    scf::Sequence& sequence = sequence_for_new_region();
    // Read the condition before appending anything: a refused condition must not leave a
    // loop without exit test behind.
    symbolic::Condition exit_test =
        symcore::logical_not(boolean_condition(condition, edit().subject()));
    // The loop node has no condition of its own: while (c) is built as a loop whose first child
    // breaks out when c is false. That child comes first in the root, so the test runs before the
    // body in each round.
    scf::While& loop = edit().add_while(sequence, {}, debug_info);
    scf::IfElse& if_else = edit().add_if_else(loop.root(), {}, debug_info);
    scf::Sequence& branch = edit().add_case(if_else, exit_test, debug_info);
    if_else.check_operands(edit().subject());
    edit().add_break(branch, {}, debug_info);
    // The loop's root is pushed, not the break branch, so the body's statements follow the exit
    // test. The test's IfElse gets no entry, which keeps begin_else from attaching to it.
    scope_stack_.push_back({loop.root(), &loop, 0});
}

void PyStructuredVELKBuilder::end_while() {
    edit();
    // An if or for opened in the body and not yet closed is on top instead and makes this throw.
    if (dynamic_cast<scf::While*>(scope_stack_.back().owner) == nullptr) {
        throw std::runtime_error("Cannot end_while: not in a while loop");
    }
    scope_stack_.pop_back();
}

// Start "0", end "n" and step "2" for i give init 0, condition i < n and update i + 2. The texts
// are parsed before add_for, so one that does not parse leaves no loop behind.
void PyStructuredVELKBuilder::begin_for(const std::string& var, const std::string& start,
                                        const std::string& end, const std::string& step,
                                        const DebugInfo& debug_info) {
    scf::Sequence& sequence = sequence_for_new_region();
    symbolic::Symbol indvar = symbolic::symbol(var);
    symbolic::Expression init = parse_expression(start, edit().subject());
    symbolic::Expression bound = parse_expression(end, edit().subject());
    symbolic::Expression stride = parse_expression(step, edit().subject());
    symbolic::Condition condition = loop_condition(indvar, bound, stride, edit().subject());
    symbolic::Expression update = symcore::add(indvar, stride);
    scf::For& loop = edit().add_for(sequence, indvar, condition, init, update, {}, debug_info);
    loop.check_operands(edit().subject());
    scope_stack_.push_back({loop.root(), &loop, 0});
}

void PyStructuredVELKBuilder::end_for() {
    edit();
    // The loop must be the innermost open region; popping its entry makes the enclosing one the
    // top again.
    if (dynamic_cast<scf::For*>(scope_stack_.back().owner) == nullptr) {
        throw std::runtime_error("Cannot end_for: not in a for loop");
    }
    scope_stack_.pop_back();
}

} // namespace velk::python
