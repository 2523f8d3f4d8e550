/*
 * Proves that a loop's start and updated values fit the induction variable's type, by comparing
 * bounds drawn from the assumptions with the type's range. The start is checked against both ends;
 * then the upper bounds implied by the condition are put into the update and checked against the
 * upper end. A false answer means unproven, not that a value does leave the type.
 */
#include "analysis/narrow_loop_update.h"

#include <limits>
#include <stdexcept>

#include "analysis/assumptions_analysis.h"
#include "ir/structured_control_flow/structured_loop.h"
#include "symbolic/conjunctive_normal_form.h"
#include "symbolic/extreme_values.h"

namespace velk::analysis {

namespace {

// The empty parameter set leaves no symbol to express the bound in. A missing bound, or a
// comparison that does not reduce to true, counts as unproven.
bool at_least(const symbolic::Expression& e, const symbolic::Expression& lower,
              const symbolic::AssumptionMap& assumptions) {
    const symbolic::Expression least = symbolic::minimum_new(e, {}, assumptions, false);
    return !least.is_null() && symbolic::is_true(symbolic::Ge(least, lower));
}

bool at_most(const symbolic::Expression& e, const symbolic::Expression& upper,
             const symbolic::AssumptionMap& assumptions) {
    const symbolic::Expression most = symbolic::maximum_new(e, {}, assumptions, false);
    return !most.is_null() && symbolic::is_true(symbolic::Le(most, upper));
}

}  // namespace

bool update_stays_in_type(const Function& function,
                          const structured_control_flow::StructuredLoop& loop,
                          const symbolic::AssumptionMap& assumptions) {
    const std::string& name = loop.indvar()->get_name();
    if (!function.exists(name)) return true;
    const types::IType& type = function.type(name);
    if (type.type_id() != types::TypeID::Scalar) return true;
    const types::PrimitiveType kind = type.primitive_type();
    if (!types::is_integer_kind(kind) || kind == types::PrimitiveType::Int64 ||
        types::bit_width(kind) > 64) {
        return true;
    }
    // The type's range as the 64-bit arithmetic reaches it: a UInt64 up to 2^63 - 1.
    const symbolic::Assumption range = symbolic::Assumption::create(loop.indvar(), type);
    const symbolic::Expression lower = range.lower_bound();
    const symbolic::Expression upper =
        kind == types::PrimitiveType::UInt64
            ? symbolic::integer(std::numeric_limits<std::int64_t>::max())
            : range.upper_bound();
    const symbolic::Expression& start = loop.init();
    if (!at_least(start, lower, assumptions) || !at_most(start, upper, assumptions)) return false;
    std::vector<symbolic::Expression> candidates;
    // A condition that cannot be brought into normal form gives the same answer as one without
    // candidates: not proven.
    try {
        candidates = AssumptionsAnalysis::upper_bound_candidates(
            symbolic::conjunctive_normal_form(loop.condition()), loop.indvar());
    } catch (const symbolic::CNFException&) {
        return false;
    } catch (const std::runtime_error&) {
        return false;
    }
    // The variable never exceeds any candidate, so one whose update fits is enough. An
    // increasing update stays above the start, which fits.
    for (const symbolic::Expression& candidate : candidates) {
        // For a UInt8 variable with update i + 1, the candidate 254 gives 255 and passes, while
        // 255 gives 256 and fails, which leaves the decision to the next candidate.
        const symbolic::Expression last = symbolic::subs(loop.update(), loop.indvar(), candidate);
        if (at_most(last, upper, assumptions)) return true;
    }
    return false;
}

}  // namespace velk::analysis
