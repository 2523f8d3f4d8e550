/*
 * Holds a branch's cases and their conditions in two parallel lists, builds and edits them, checks
 * them, and decides whether some case must run. Case i belongs to condition i, so edits touch both
 * lists, and validation reports lists of different length. Validation goes down into the branches
 * before it looks at the conditions here, and substitution likewise passes through each branch.
 */
#include "ir/structured_control_flow/if_else.h"

#include <exception>
#include <stdexcept>
#include <string>

#include "ir/exceptions.h"
#include "ir/integer_expressions.h"
#include "ir/known_symbols.h"
#include "symbolic/conjunctive_normal_form.h"

namespace velk {
namespace structured_control_flow {

IfElse::IfElse(std::uint64_t element_id, const DebugInfo& debug_info)
    : ControlFlowNode(element_id, debug_info) {}

IfElse::~IfElse() = default;

std::pair<const Sequence&, symbolic::Condition> IfElse::at(std::size_t i) const {
    // The branch is a reference to the sequence the list owns, while the condition is a copy:
    // assigning to it leaves the stored one as it was.
    const Sequence& branch = *cases_.at(i);
    return {branch, conditions_.at(i)};
}

std::pair<Sequence&, symbolic::Condition> IfElse::at(std::size_t i) {
    Sequence& branch = *cases_.at(i);
    return {branch, conditions_.at(i)};
}

bool IfElse::is_proven_complete() const {
    // An exception gives no answer about the conditions, so it counts as "some case may not run",
    // the cautious reading for a caller.
    try {
        return is_complete();
    } catch (const std::exception&) {
        return false;
    }
}

bool IfElse::is_complete() const {
    // Starting from false, the loop builds c0 or c1 or ... over all conditions; false adds nothing
    // to an or.
    symbolic::Condition any = symbolic::__false__();
    for (const auto& condition : conditions_) any = symbolic::Or(any, condition);
    // A conjunction always holds exactly when each of its clauses does, so one clause that is not
    // plainly true settles the answer. For the conditions i < 5 and 5 <= i the clause holds both
    // literals, and it passes only if Or folds the two into true.
    for (const auto& clause : symbolic::conjunctive_normal_form(any)) {
        symbolic::Condition joined = symbolic::__false__();
        for (const auto& literal : clause) joined = symbolic::Or(joined, literal);
        if (!symbolic::is_true(joined)) return false;
    }
    return true;
}

void IfElse::validate(const Function& function) const {
    for (const auto& branch : cases_) branch->validate(function);
    for (const auto& condition : conditions_) {
        // The null test comes before the other tests, which look into the condition.
        if (condition.is_null()) throw InvalidVELKException("IfElse: Conditions cannot be null");
        if (!symbolic::is_boolean_kind(condition)) {
            throw InvalidVELKException("IfElse: Conditions must be boolean expressions");
        }
        // The result is null when each constant fits, so the body runs only with an integer to
        // print.
        if (symbolic::Expression integer = symbolic::integer_beyond_64_bits(condition)) {
            throw InvalidVELKException("IfElse: Integer constant " + integer->__str__() +
                                       " does not fit in 64 bits");
        }
        check_known_symbols(function, condition, "if-else " + std::to_string(element_id()));
    }
    check_operands(function);
    // The loops above walk each list by itself, so lists of unequal length do them no harm before
    // this test.
    if (conditions_.size() != cases_.size()) {
        throw InvalidVELKException("IfElse: Number of cases must be equal to number of conditions");
    }
}

void IfElse::check_operands(const Function& function) const {
    const std::string where = "if-else " + std::to_string(element_id());
    for (const auto& condition : conditions_) check_condition_operands(function, condition, where);
}

void IfElse::replace(symbolic::Expression old, symbolic::Expression new_) {
    for (std::size_t i = 0; i < cases_.size(); ++i) {
        cases_[i]->replace(old, new_);
        // A missing condition is left for validation to report.
        if (i < conditions_.size() && !conditions_[i].is_null()) {
            conditions_[i] = symbolic::subs(conditions_[i], old, new_);
        }
    }
}

Sequence& IfElse::add_case(std::unique_ptr<Sequence> branch, const symbolic::Condition& condition) {
    // Grow geometrically: reserving one slot at a time would copy the whole list on every
    // append and make building a long list quadratic.
    if (conditions_.size() == conditions_.capacity())
        conditions_.reserve(2 * conditions_.size() + 1);
    // The owner is set while branch still holds the sequence; the move below empties it. branch
    // must not be null.
    branch->owner_ = this;
    cases_.push_back(std::move(branch));
    // Room was reserved above, to at least 1, 3, 7, ... slots, so this append does not have to
    // reallocate once the case is in.
    conditions_.push_back(condition);
    return *cases_.back();
}

void IfElse::remove_case(std::size_t index) {
    // Both lists are tested before either is erased from, so a refused index leaves the pairs
    // intact. The message gives the shorter length.
    if (index >= cases_.size() || index >= conditions_.size()) {
        std::size_t size = std::min(cases_.size(), conditions_.size());
        throw std::out_of_range("vector::_M_range_check: __n (which is " + std::to_string(index) +
                                ") >= this->size() (which is " + std::to_string(size) + ")");
    }
    auto offset = static_cast<std::ptrdiff_t>(index);
    // Erasing destroys the branch, so references to it obtained earlier dangle.
    cases_.erase(cases_.begin() + offset);
    conditions_.erase(conditions_.begin() + offset);
}

}  // namespace structured_control_flow
}  // namespace velk
