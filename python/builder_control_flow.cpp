#include <stdexcept>
#include <string>

#include "python/expression_text.h"
#include "python/py_structured_velk_builder.h"

namespace velk::python {

namespace scf = structured_control_flow;

namespace {

symbolic::Condition boolean_condition(const std::string& text, const Function& function) {
    symbolic::Expression expression = parse_expression(text, function);
    if (!symcore::is_a_sub<symcore::Boolean>(*expression)) {
        throw std::runtime_error("Condition must be a boolean expression: " + text);
    }
    return symcore::rcp_static_cast<const symcore::Boolean>(expression);
}

// Only a numeric constant below zero counts: the sign of anything symbolic is unknown here.
// Whether a fraction or a double occurs anywhere: a symbol holds integers only.
bool has_fraction(const symbolic::Expression& e) {
    if (symcore::is_a<symcore::Rational>(*e) || symcore::is_a<symcore::RealDouble>(*e)) return true;
    for (const symbolic::Expression& arg : e->get_args()) {
        if (has_fraction(arg)) return true;
    }
    return false;
}

bool is_negative_step(const symbolic::Expression& step) {
    if (symcore::is_a<symcore::Integer>(*step)) {
        return symcore::down_cast<symcore::Integer>(*step).is_negative();
    }
    if (symcore::is_a<symcore::RealDouble>(*step)) {
        return symcore::down_cast<symcore::RealDouble>(*step).as_double() < 0.0;
    }
    return false;
}

} // namespace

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

std::uintptr_t PyStructuredVELKBuilder::add_block(const DebugInfo& debug_info) {
    scf::Sequence& sequence = current_sequence();
    return remember(builder().add_block(sequence, {}, debug_info));
}

void PyStructuredVELKBuilder::add_transition(const std::string& lhs, const std::string& rhs,
                                             const DebugInfo& debug_info) {
    scf::Sequence& sequence = current_sequence();
    symbolic::Symbol symbol =
        symcore::rcp_dynamic_cast<const symcore::Symbol>(parse_expression(lhs, builder().subject()));
    symbolic::Expression value = parse_expression(rhs, builder().subject());
    if (has_fraction(value)) throw std::runtime_error("Unsupported transition expression: " + rhs);
    builder().add_block(sequence, {{symbol, value}}, debug_info);
}

void PyStructuredVELKBuilder::add_return(const std::string& data, const DebugInfo& debug_info) {
    scf::Sequence& sequence = current_sequence();
    builder().add_return(sequence, data, {}, debug_info);
}

void PyStructuredVELKBuilder::add_constant_return(const std::string& value,
                                                  const types::IType& type,
                                                  const DebugInfo& debug_info) {
    scf::Sequence& sequence = current_sequence();
    builder().add_constant_return(sequence, value, type, {}, debug_info);
}

void PyStructuredVELKBuilder::begin_if(const std::string& condition,
                                       const DebugInfo& debug_info) {
    scf::Sequence& sequence = sequence_for_new_region();
    symbolic::Condition guard = boolean_condition(condition, builder().subject());
    scf::IfElse& if_else = builder().add_if_else(sequence, {}, debug_info);
    scf::Sequence& branch = builder().add_case(if_else, guard, debug_info);
    scope_stack_.push_back({branch, &if_else, 0});
}

void PyStructuredVELKBuilder::begin_else(const DebugInfo& debug_info) {
    builder();
    ScopeEntry& top = scope_stack_.back();
    auto* if_else = dynamic_cast<scf::IfElse*>(top.owner);
    if (if_else == nullptr || top.state != 0) {
        throw std::runtime_error("Cannot begin_else: not in an if block or already in else");
    }
    symbolic::Condition negated = symcore::logical_not(if_else->at(0).second);
    scf::Sequence& branch = builder().add_case(*if_else, negated, debug_info);
    scope_stack_.pop_back();
    scope_stack_.push_back({branch, if_else, 1});
}

void PyStructuredVELKBuilder::end_if() {
    builder();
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
        symcore::logical_not(boolean_condition(condition, builder().subject()));
    scf::While& loop = builder().add_while(sequence, {}, debug_info);
    scf::IfElse& if_else = builder().add_if_else(loop.root(), {}, debug_info);
    scf::Sequence& branch = builder().add_case(if_else, exit_test, debug_info);
    builder().add_break(branch, {}, debug_info);
    scope_stack_.push_back({loop.root(), &loop, 0});
}

void PyStructuredVELKBuilder::end_while() {
    builder();
    if (dynamic_cast<scf::While*>(scope_stack_.back().owner) == nullptr) {
        throw std::runtime_error("Cannot end_while: not in a while loop");
    }
    scope_stack_.pop_back();
}

void PyStructuredVELKBuilder::begin_for(const std::string& var, const std::string& start,
                                        const std::string& end, const std::string& step,
                                        const DebugInfo& debug_info) {
    scf::Sequence& sequence = sequence_for_new_region();
    symbolic::Symbol indvar = symbolic::symbol(var);
    symbolic::Expression init = parse_expression(start, builder().subject());
    symbolic::Expression bound = parse_expression(end, builder().subject());
    symbolic::Expression stride = parse_expression(step, builder().subject());
    // The end bound is exclusive in both directions.
    symbolic::Condition condition = is_negative_step(stride) ? symcore::Gt(indvar, bound)
                                                             : symcore::Lt(indvar, bound);
    symbolic::Expression update = symcore::add(indvar, stride);
    scf::For& loop = builder().add_for(sequence, indvar, condition, init, update, {}, debug_info);
    scope_stack_.push_back({loop.root(), &loop, 0});
}

void PyStructuredVELKBuilder::end_for() {
    builder();
    if (dynamic_cast<scf::For*>(scope_stack_.back().owner) == nullptr) {
        throw std::runtime_error("Cannot end_for: not in a for loop");
    }
    scope_stack_.pop_back();
}

} // namespace velk::python
