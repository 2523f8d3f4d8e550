#pragma once

// Multivariate polynomial view of an expression over ordered generator symbols with
// expression coefficients and int exponent vectors.

#include <map>
#include <vector>

#include "symbolic/core/basic.h"
#include "symbolic/core/symbol.h"

namespace symcore {

class MExprPoly : public RefCounted {
public:
    using exponents = std::vector<int>;                       // one entry per generator
    using dict_type = std::map<exponents, RCP<const Basic>>;  // no zero coefficients
    MExprPoly(std::vector<RCP<const Symbol>> gens, dict_type dict);
    const std::vector<RCP<const Symbol>>& get_gens() const noexcept { return gens_; }
    const dict_type& get_dict() const noexcept { return dict_; }
    // The sum of coefficient * product of generator powers, in canonical form.
    RCP<const Basic> as_basic() const;
private:
    std::vector<RCP<const Symbol>> gens_;
    dict_type dict_;
};

// Converts without expanding first: sums, products and non-negative integer powers are
// multiplied out during conversion; sub-expressions free of every generator become
// coefficients. Generators are taken in the set's order. Throws NotAPolynomialError when a
// generator occurs inside a non-polynomial sub-expression (a function, Max/Min, a boolean,
// a power with a symbolic, negative or non-integer exponent) or the exponent overflows int.
RCP<const MExprPoly> from_basic(const RCP<const Basic>& e, const set_basic& gens);

} // namespace symcore
