#pragma once

// What is known about one symbol in one scope: its bounds, whether it stays constant there and
// how it is updated when it is an induction variable.

#include <unordered_map>

#include "symbolic/symbolic.h"

namespace velk {
namespace types {
class IType;
}

namespace symbolic {

class Assumption {
public:
    Assumption();
    explicit Assumption(const Symbol& symbol);
    Assumption(const Assumption&) = default;
    Assumption& operator=(const Assumption&) = default;

    // The bounds of a scalar's or pointer's value range. Throws std::runtime_error
    // "Unsupported type" for floating-point and void scalars and for every other kind.
    static Assumption create(const Symbol& symbol, const types::IType& type);

    Symbol symbol() const { return symbol_; }

    // Single legacy bounds; they take no part in lower_bound() and upper_bound().
    Expression lower_bound_deprecated() const { return lower_bound_deprecated_; }
    void lower_bound_deprecated(const Expression& bound) { lower_bound_deprecated_ = bound; }
    Expression upper_bound_deprecated() const { return upper_bound_deprecated_; }
    void upper_bound_deprecated(const Expression& bound) { upper_bound_deprecated_ = bound; }

    // Bounds that all hold: the symbol is at least (at most) each of them.
    const ExpressionSet& lower_bounds() const { return lower_bounds_; }
    const ExpressionSet& upper_bounds() const { return upper_bounds_; }
    void add_lower_bound(const Expression& bound) { lower_bounds_.insert(bound); }
    void add_upper_bound(const Expression& bound) { upper_bounds_.insert(bound); }
    bool contains_lower_bound(const Expression& bound) const { return lower_bounds_.count(bound) > 0; }
    bool contains_upper_bound(const Expression& bound) const { return upper_bounds_.count(bound) > 0; }
    bool remove_lower_bound(const Expression& bound) { return lower_bounds_.erase(bound) > 0; }
    bool remove_upper_bound(const Expression& bound) { return upper_bounds_.erase(bound) > 0; }

    // Bounds that are reached; empty when unknown.
    Expression tight_lower_bound() const { return tight_lower_bound_; }
    void tight_lower_bound(const Expression& bound) { tight_lower_bound_ = bound; }
    Expression tight_upper_bound() const { return tight_upper_bound_; }
    void tight_upper_bound(const Expression& bound) { tight_upper_bound_ = bound; }

    bool constant() const { return constant_; }
    void constant(bool constant) { constant_ = constant; }

    // The next value of an induction variable in terms of itself; empty when none.
    Expression map() const { return map_; }
    void map(const Expression& update) { map_ = update; }

    // The effective bounds from the bound sets and the tight bounds; -oo (+oo) when nothing
    // is known.
    Expression lower_bound() const;
    Expression upper_bound() const;

private:
    Symbol symbol_;
    Expression lower_bound_deprecated_;
    Expression upper_bound_deprecated_;
    ExpressionSet lower_bounds_;
    ExpressionSet upper_bounds_;
    Expression tight_lower_bound_;
    Expression tight_upper_bound_;
    bool constant_ = false;
    Expression map_;
};

// One scope; keys match by symbol name.
using AssumptionMap = std::unordered_map<Symbol, Assumption, symcore::RCPBasicHash, symcore::RCPBasicKeyEq>;

} // namespace symbolic
} // namespace velk
