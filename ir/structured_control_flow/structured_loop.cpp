/*
 * Holds what counted loops share: the header's four expressions and an owned body sequence.
 * Validation goes from the cheap tests to those that need the function: null parts, the kind of
 * the condition, the size of constants, known names, integer operands, then a map's schedule, and
 * last the body. Substitution reaches the header and the body together, so that a renamed counter
 * stays the same variable in both.
 */
#include "ir/structured_control_flow/structured_loop.h"

#include "ir/exceptions.h"
#include "ir/integer_expressions.h"
#include "ir/known_symbols.h"
#include "ir/structured_control_flow/map.h"
#include "ir/structured_control_flow/schedule_properties.h"

namespace velk {
namespace structured_control_flow {

StructuredLoop::StructuredLoop(std::uint64_t element_id, const DebugInfo& debug_info,
                               symbolic::Symbol indvar, symbolic::Expression init,
                               symbolic::Expression update, symbolic::Condition condition)
    : ControlFlowNode(element_id, debug_info),
      indvar_(std::move(indvar)),
      init_(std::move(init)),
      update_(std::move(update)),
      condition_(std::move(condition)),
      root_(std::make_unique<Sequence>(element_id + 1, debug_info)) {
    // Set in the constructor body, once root_ exists, so that the body can be traced back to its
    // loop.
    root_->owner_ = this;
}

StructuredLoop::~StructuredLoop() = default;

void StructuredLoop::validate(const Function& function) const {
    // The null tests must stay ahead of the rest: the steps below read the counter's name and look
    // into the other three parts.
    if (indvar_.is_null()) {
        throw InvalidVELKException("StructuredLoop: Induction variable cannot be null");
    }
    if (init_.is_null()) {
        throw InvalidVELKException("StructuredLoop: Initialization expression cannot be null");
    }
    if (update_.is_null()) {
        throw InvalidVELKException("StructuredLoop: Update expression cannot be null");
    }
    if (condition_.is_null()) {
        throw InvalidVELKException("StructuredLoop: Condition expression cannot be null");
    }
    if (!symbolic::is_boolean_kind(condition_)) {
        throw InvalidVELKException(
            "StructuredLoop: Condition expression must be a boolean expression");
    }
    // The condition is converted to a plain expression so that the three parts have one type and
    // fit in one list.
    for (const symbolic::Expression& part : {init_, update_, symbolic::Expression(condition_)}) {
        if (symbolic::Expression integer = symbolic::integer_beyond_64_bits(part)) {
            throw InvalidVELKException("StructuredLoop: Integer constant " + integer->__str__() +
                                       " does not fit in 64 bits");
        }
    }
    const std::string where = "loop " + std::to_string(element_id());
    // The counter is a bare symbol, so it is looked up by name; the other parts may mention many
    // symbols and are searched.
    check_known_symbol(function, indvar_->get_name(), where);
    for (const symbolic::Expression& part : {init_, update_, symbolic::Expression(condition_)}) {
        check_known_symbols(function, part, where);
    }
    check_operands(function);
    // Only a map carries a schedule; for another loop the cast gives null and the step is skipped.
    if (const auto* map = dynamic_cast<const Map*>(this)) check_schedule_properties(*map, function);
    // The body comes last, so a fault in the header is reported before one in a nested node.
    root_->validate(function);
}

void StructuredLoop::check_operands(const Function& function) const {
    // The counter, its start, step and bound are integers in the generated loop header.
    const std::string where = "loop " + std::to_string(element_id());
    for (const symbolic::Expression& part :
         {symbolic::Expression(indvar_), init_, update_, symbolic::Expression(condition_)}) {
        check_integer_expression(function, part, where);
    }
}

void StructuredLoop::replace(symbolic::Expression old, symbolic::Expression new_) {
    // The counter can only be a symbol, so it changes only when old is the counter itself and new_
    // is a symbol as well; this test also makes the static cast below valid. Renaming i to j turns
    // the counter into j, and the lines below turn i + 1 into j + 1 and i < N into j < N.
    if (!indvar_.is_null() && symbolic::eq(indvar_, old) && symcore::is_a<symcore::Symbol>(*new_)) {
        indvar_ = symcore::rcp_static_cast<const symcore::Symbol>(new_);
    }
    // Missing parts are left for validation to report.
    if (!init_.is_null()) init_ = symbolic::subs(init_, old, new_);
    if (!update_.is_null()) update_ = symbolic::subs(update_, old, new_);
    if (!condition_.is_null()) condition_ = symbolic::subs(condition_, old, new_);
    root_->replace(old, new_);
}

}  // namespace structured_control_flow
}  // namespace velk
