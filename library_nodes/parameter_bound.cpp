/*
 * Decides whether parameters reach their minimums, first symbolically and then, where that is not
 * enough, by a condition in the built program. compare is the base of everything here:
 * refuse_failing turns a known failure into an exception, while run_time_test keeps just the
 * undecided parts. where_bounds_hold wraps that condition around the place where an expansion
 * builds its code.
 */
#include "library_nodes/parameter_bound.h"

#include "builder/structured_velk_builder.h"
#include "ir/exceptions.h"

namespace velk::library_nodes {

namespace {

// The parts a minimum stands for: the arguments of a maximum, else the minimum itself.
std::vector<symbolic::Expression> parts(const symbolic::Expression& minimum) {
    if (symcore::is_a<symcore::Max>(*minimum)) return minimum->get_args();
    return {minimum};
}

} // namespace

Bound compare(const symbolic::Expression& value, const symbolic::Expression& minimum) {
    if (symcore::is_a<symcore::Max>(*minimum)) {
        // value >= max(a, b) where value >= a and value >= b; below it where below either.
        Bound result = Bound::Holds;
        // One failing part settles the answer at once, but an undecided part must not end the
        // loop, because a later part may still fail.
        for (const symbolic::Expression& part : minimum->get_args()) {
            const Bound bound = compare(value, part);
            if (bound == Bound::Fails) return Bound::Fails;
            if (bound == Bound::Unknown) result = Bound::Unknown;
        }
        return result;
    }
    // Expanding cancels common symbols: k + 3 against k + 1 leaves 2 and holds, k against k + 1
    // leaves -1 and fails. A difference of zero holds, as the minimum itself is allowed.
    const symbolic::Expression difference = symbolic::expand(symbolic::sub(value, minimum));
    if (const auto* number = dynamic_cast<const symcore::Number*>(difference.get())) {
        return number->is_negative() ? Bound::Fails : Bound::Holds;
    }
    if (symcore::is_a<symcore::Max>(*value)) {
        // max(a, b) >= minimum where either reaches it.
        for (const symbolic::Expression& argument : value->get_args()) {
            // Only success is conclusive here, since an argument that falls short says nothing
            // about the others.
            if (compare(argument, minimum) == Bound::Holds) return Bound::Holds;
        }
    }
    return Bound::Unknown;
}

void refuse_failing(const std::vector<ParameterBound>& bounds) {
    for (const ParameterBound& bound : bounds) {
        if (compare(bound.value, bound.minimum) == Bound::Fails) {
            throw InvalidVELKException(bound.refusal);
        }
    }
}

symbolic::Condition run_time_test(const std::vector<ParameterBound>& bounds) {
    std::vector<symbolic::Condition> tests;
    for (const ParameterBound& bound : bounds) {
        for (const symbolic::Expression& part : parts(bound.minimum)) {
            // Testing part by part drops what is already known: for value 4 and minimum max(1, k),
            // 4 >= 1 holds and is skipped, so the condition left is k <= 4.
            const Bound known = compare(bound.value, part);
            if (known == Bound::Fails) return symbolic::__false__();
            if (known == Bound::Holds) continue;
            const symbolic::Condition test = symbolic::Ge(bound.value, part);
            bool seen = false;
            for (const symbolic::Condition& other : tests) seen = seen || symbolic::eq(other, test);
            if (!seen) tests.push_back(test);
        }
    }
    symbolic::Condition result = symbolic::__true__();
    for (const symbolic::Condition& test : tests) {
        // The first test replaces the initial true instead of being joined to it; with no tests
        // left the result stays true, which where_bounds_hold looks for.
        result = symbolic::is_true(result) ? test : symbolic::And(result, test);
    }
    return result;
}

structured_control_flow::Sequence& where_bounds_hold(builder::StructuredVELKBuilder& builder,
                                                     structured_control_flow::Sequence& parent,
                                                     const std::vector<ParameterBound>& bounds,
                                                     const DebugInfo& debug_info) {
    const symbolic::Condition test = run_time_test(bounds);
    // A condition known to be false still gets its branch, so the caller has a sequence to build
    // into in either case.
    if (symbolic::is_true(test)) return parent;
    structured_control_flow::IfElse& branch = builder.add_if_else(parent, {}, debug_info);
    return builder.add_case(branch, test, debug_info);
}

} // namespace velk::library_nodes
