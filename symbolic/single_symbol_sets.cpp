#include "symbolic/single_symbol_sets.h"

#include <algorithm>

#include "symbolic/isl_map_text.h"
#include "symbolic/sets.h"

namespace velk {
namespace symbolic {

namespace {

using Wide = __int128;

// a*s + c.
struct Linear {
    Symbol s;
    Wide a = 0;
    Wide c = 0;
};

// The integer bounds isl sees for s: generate_constraints writes s <= upper and s >= lower for
// finite bounds and nothing for absent or infinite ones.
struct Interval {
    std::optional<Wide> lower;
    std::optional<Wide> upper;
};

std::optional<Wide> integer_value(const Expression& e) {
    if (!symcore::is_a<symcore::Integer>(*e)) return std::nullopt;
    try {
        return static_cast<Wide>(symcore::down_cast<symcore::Integer>(*e).as_int());
    } catch (const symcore::SymbolicException&) {
        return std::nullopt;  // beyond 64 bits
    }
}

bool is_plain_symbol(const Expression& e) {
    if (!symcore::is_a<symcore::Symbol>(*e)) return false;
    const Symbol s = symcore::rcp_static_cast<const symcore::Symbol>(e);
    return !symbolic::is_nullptr(s) && is_isl_safe_name(s->get_name());
}

// s or a*s (a an integer), as the core spells them.
std::optional<Linear> term(const Expression& e) {
    if (is_plain_symbol(e)) return Linear{symcore::rcp_static_cast<const symcore::Symbol>(e), 1, 0};
    if (!symcore::is_a<symcore::Mul>(*e)) return std::nullopt;
    const symcore::vec_basic args = e->get_args();
    if (args.size() != 2) return std::nullopt;
    for (int k = 0; k < 2; ++k) {
        const auto a = integer_value(args[k]);
        if (a && *a != 0 && is_plain_symbol(args[1 - k])) {
            return Linear{symcore::rcp_static_cast<const symcore::Symbol>(args[1 - k]), *a, 0};
        }
    }
    return std::nullopt;
}

// e as a*s + c with a != 0, or nullopt for any other form.
std::optional<Linear> linear(const Expression& e) {
    if (e.is_null()) return std::nullopt;
    if (auto t = term(e)) return t;
    if (!symcore::is_a<symcore::Add>(*e)) return std::nullopt;
    const symcore::vec_basic args = e->get_args();
    if (args.size() != 2) return std::nullopt;
    for (int k = 0; k < 2; ++k) {
        const auto c = integer_value(args[k]);
        if (!c) continue;
        auto t = term(args[1 - k]);
        if (!t) return std::nullopt;
        t->c = *c;
        return t;
    }
    return std::nullopt;
}

// One legacy bound: absent or infinite says nothing, an integer bounds, anything else is
// outside the class.
bool bound(const Expression& e, std::optional<Wide>& value) {
    if (e.is_null() || symcore::is_a<symcore::Infty>(*e)) return true;
    value = integer_value(e);
    return value.has_value();
}

std::optional<Interval> interval(const Assumption& assumption) {
    Interval result;
    if (!bound(assumption.lower_bound_deprecated(), result.lower)) return std::nullopt;
    if (!bound(assumption.upper_bound_deprecated(), result.upper)) return std::nullopt;
    return result;
}

// The texts add "exists it : s = start + it * step" for an update s + step with an integer
// step above 1 (and an integer start); such a dimension stays with isl.
bool may_have_stride(const Symbol& s, const Assumption& assumption) {
    const Expression update = assumption.map();
    if (update.is_null() || !symcore::is_a<symcore::Add>(*update)) return false;
    const symcore::vec_basic terms = update->get_args();
    if (terms.size() != 2) return false;
    for (int k = 0; k < 2; ++k) {
        if (!symbolic::eq(terms[k], s)) continue;
        const Expression& step = terms[1 - k];
        if (!symcore::is_a<symcore::Integer>(*step)) return false;
        const auto& value = symcore::down_cast<symcore::Integer>(*step);
        return value.is_positive() && !value.is_one();
    }
    return false;
}

bool enabled() { return SHORTCUT_SET_TESTS && ISL_MAX_OPERATIONS >= kShortcutMinOperations; }

bool all_integers(const Subset& subset) {
    return std::all_of(subset.begin(), subset.end(),
                       [](const Expression& e) { return !e.is_null() && symcore::is_a<symcore::Integer>(*e); });
}

Wide floor_div(Wide n, Wide d) {
    Wide q = n / d;
    if (n % d != 0 && (n < 0) != (d < 0)) --q;
    return q;
}

Wide ceil_div(Wide n, Wide d) {
    Wide q = n / d;
    if (n % d != 0 && (n < 0) == (d < 0)) ++q;
    return q;
}

// The values one side of is_disjoint takes: c alone (a == 0), or a*s + c for s in `range`.
struct Values {
    Wide a = 0;
    Wide c = 0;
    Interval range;

    bool empty() const { return a != 0 && range.lower && range.upper && *range.lower > *range.upper; }

    // The least and greatest value; absent where s is unbounded on that side.
    Interval ends() const {
        if (a == 0) return {c, c};
        const auto at = [&](const std::optional<Wide>& s) -> std::optional<Wide> {
            if (!s) return std::nullopt;
            return a * *s + c;
        };
        return a > 0 ? Interval{at(range.lower), at(range.upper)} : Interval{at(range.upper), at(range.lower)};
    }

    bool contains(Wide v) const {
        if (a == 0) return v == c;
        if ((v - c) % a != 0) return false;
        const Wide s = (v - c) / a;
        return (!range.lower || s >= *range.lower) && (!range.upper || s <= *range.upper);
    }

    // Some value lies in [lower, upper] (absent ends unbounded).
    bool meets(const Interval& window) const {
        if (a == 0) return (!window.lower || c >= *window.lower) && (!window.upper || c <= *window.upper);
        // a*s + c >= lower and a*s + c <= upper, as bounds on s.
        std::optional<Wide> low = range.lower;
        std::optional<Wide> high = range.upper;
        const auto raise = [&](Wide v) { low = low ? std::max(*low, v) : v; };
        const auto cut = [&](Wide v) { high = high ? std::min(*high, v) : v; };
        if (window.lower) (a > 0 ? raise(ceil_div(*window.lower - c, a)) : cut(floor_div(*window.lower - c, a)));
        if (window.upper) (a > 0 ? cut(floor_div(*window.upper - c, a)) : raise(ceil_div(*window.upper - c, a)));
        return !low || !high || *low <= *high;
    }
};

// The values of an integer, or of a*s + c over the bounds isl sees for s; nullopt outside the
// class. A stride constraint (a loop-varying s stepping by more than 1) is left to isl.
std::optional<Values> values(const Expression& e, const AssumptionMap& assumptions) {
    if (e.is_null()) return std::nullopt;
    if (const auto c = integer_value(e)) return Values{0, *c, {}};
    const auto f = linear(e);
    if (!f) return std::nullopt;
    const auto it = assumptions.find(f->s);
    if (it == assumptions.end()) return std::nullopt;
    if (!it->second.constant() && may_have_stride(f->s, it->second)) return std::nullopt;
    const auto range = interval(it->second);
    if (!range) return std::nullopt;
    return Values{f->a, f->c, *range};
}

bool overlap(const Interval& x, const Interval& y) {
    return (!x.upper || !y.lower || *y.lower <= *x.upper) && (!y.upper || !x.lower || *x.lower <= *y.upper);
}

} // namespace

std::optional<bool> constant_subset(const Subset& first, const Subset& second) {
    if (!enabled() || first.size() != second.size() || !all_integers(first) || !all_integers(second)) {
        return std::nullopt;
    }
    for (std::size_t k = 0; k < first.size(); ++k) {
        if (!symbolic::eq(first[k], second[k])) return false;
    }
    return true;
}

std::optional<bool> constant_disjoint(const Subset& first, const Subset& second) {
    const auto same = constant_subset(first, second);
    if (!same) return std::nullopt;
    return !*same;
}

std::optional<bool> single_symbol_disjoint(const Expression& first, const Expression& second,
                                           const AssumptionMap& first_assumptions,
                                           const AssumptionMap& second_assumptions) {
    if (!enabled()) return std::nullopt;
    const auto f = values(first, first_assumptions);
    const auto g = values(second, second_assumptions);
    if (!f || !g) return std::nullopt;
    if (f->empty() || g->empty()) return true;
    if (f->a == 0) return !g->contains(f->c);
    if (g->a == 0) return !f->contains(g->c);
    if (!overlap(f->ends(), g->ends())) return true;
    // A unit step takes every integer between its ends.
    if (f->a == 1 || f->a == -1) return !g->meets(f->ends());
    if (g->a == 1 || g->a == -1) return !f->meets(g->ends());
    return std::nullopt;
}

std::optional<bool> single_symbol_subset(const Expression& first, const Expression& second,
                                         const AssumptionMap& first_assumptions,
                                         const AssumptionMap& second_assumptions) {
    if (!enabled()) return std::nullopt;
    const auto f = linear(first);
    const auto g = linear(second);
    if (!f || !g || !symbolic::eq(f->s, g->s)) return std::nullopt;
    // s must be a parameter of both texts: present and constant in both maps.
    const auto first_it = first_assumptions.find(f->s);
    const auto second_it = second_assumptions.find(f->s);
    if (first_it == first_assumptions.end() || second_it == second_assumptions.end()) return std::nullopt;
    if (!first_it->second.constant() || !second_it->second.constant()) return std::nullopt;
    const auto r1 = interval(first_it->second);
    const auto r2 = interval(second_it->second);
    if (!r1 || !r2) return std::nullopt;

    // For every s in r1: s in r2 and a1*s + c1 == a2*s + c2.
    if (r1->lower && r1->upper && *r1->lower > *r1->upper) return true;  // no such s
    if (r2->lower && (!r1->lower || *r1->lower < *r2->lower)) return false;
    if (r2->upper && (!r1->upper || *r1->upper > *r2->upper)) return false;
    if (f->a == g->a) return f->c == g->c;
    // A line of non-zero slope meets zero once: only a single point of r1 can satisfy it.
    if (r1->lower && r1->upper && *r1->lower == *r1->upper) {
        return (f->a - g->a) * *r1->lower == g->c - f->c;
    }
    return false;
}

std::optional<bool> single_symbol_disjoint_across_iterations(const Expression& first, const Expression& second,
                                                            const Symbol& indvar,
                                                            const AssumptionMap& first_assumptions,
                                                            const AssumptionMap& second_assumptions) {
    if (!enabled()) return std::nullopt;
    const auto f = linear(first);
    const auto g = linear(second);
    if (!f || !g || f->s->get_name() != indvar->get_name() || g->s->get_name() != indvar->get_name()) {
        return std::nullopt;
    }
    if (f->a != g->a) return std::nullopt;
    const auto first_it = first_assumptions.find(f->s);
    const auto second_it = second_assumptions.find(g->s);
    if (first_it == first_assumptions.end() || second_it == second_assumptions.end()) return std::nullopt;
    if (may_have_stride(f->s, first_it->second) || may_have_stride(g->s, second_it->second)) return std::nullopt;
    const auto r1 = interval(first_it->second);
    const auto r2 = interval(second_it->second);
    if (!r1 || !r2) return std::nullopt;

    // Is there i1 in r1, i2 in r2 with i1 != i2 and a*i1 + c1 == a*i2 + c2, i.e. i1 = i2 + d?
    const Wide difference = g->c - f->c;
    if (difference % f->a != 0) return true;
    const Wide d = difference / f->a;
    if (d == 0) return true;
    std::optional<Wide> lower = r2->lower;
    std::optional<Wide> upper = r2->upper;
    if (r1->lower) lower = lower ? std::max(*lower, *r1->lower - d) : *r1->lower - d;
    if (r1->upper) upper = upper ? std::min(*upper, *r1->upper - d) : *r1->upper - d;
    const bool some_pair = !lower || !upper || *lower <= *upper;
    return !some_pair;
}

} // namespace symbolic
} // namespace velk
