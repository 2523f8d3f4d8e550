#pragma once

// Assumption maps for the set-analysis tests, written as one line per symbol:
//   Scope s; s.var("i", "0", "N - 1").constant("N", "1", "oo");
// Bounds are expression texts ("oo" is infinity); var() symbols change in the scope,
// constant() ones do not.

#include <string>

#include "symbolic/assumptions.h"

namespace velk {
namespace symbolic {
namespace testing {

class Scope {
public:
    // A loop-varying symbol with legacy bounds.
    Scope& var(const std::string& name, const std::string& lower, const std::string& upper) {
        return add(name, lower, upper, false);
    }
    // A symbol that stays put in the scope.
    Scope& constant(const std::string& name, const std::string& lower, const std::string& upper) {
        return add(name, lower, upper, true);
    }
    // The induction-variable update of name (in its own value) and, unless empty, its tight
    // lower bound (the loop's start).
    Scope& update(const std::string& name, const std::string& next, const std::string& tight_lower = "") {
        Assumption& a = map_.at(symbol(name));
        a.map(parse(next));
        if (!tight_lower.empty()) a.tight_lower_bound(parse(tight_lower));
        return *this;
    }
    Scope& tight(const std::string& name, const std::string& lower, const std::string& upper) {
        Assumption& a = map_.at(symbol(name));
        if (!lower.empty()) a.tight_lower_bound(parse(lower));
        if (!upper.empty()) a.tight_upper_bound(parse(upper));
        return *this;
    }
    Assumption& at(const std::string& name) { return map_.at(symbol(name)); }

    const AssumptionMap& map() const { return map_; }
    operator const AssumptionMap&() const { return map_; }

private:
    Scope& add(const std::string& name, const std::string& lower, const std::string& upper, bool constant) {
        Assumption a(symbol(name));
        a.lower_bound_deprecated(parse(lower));
        a.upper_bound_deprecated(parse(upper));
        a.constant(constant);
        map_.insert_or_assign(symbol(name), a);
        return *this;
    }

    AssumptionMap map_;
};

// "[a, b]" read entry by entry; "[]" is the empty subset.
inline Subset subset(std::initializer_list<const char*> entries) {
    Subset s;
    for (const char* e : entries) s.push_back(parse(e));
    return s;
}

} // namespace testing
} // namespace symbolic
} // namespace velk
