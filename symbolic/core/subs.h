#pragma once

// Substitution with substituting (not merely replacing) semantics:
//  - any sub-expression equal to a key is replaced;
//  - in a sum, the constant and each term's coefficient are matched too:
//    subs(2*x + 1, 2, y) = x*y + 1;
//  - in a product, factor by factor on base**exp and on the coefficient; a factor that becomes
//    0 makes the product 0;
//  - a sum without its constant and a product without its coefficient are matched as wholes
//    (subs(x + y + 1, x + y, z) = z + 1, subs(2*x*y, x*y, z) = 2*z), as a term of a sum is;
//  - for a key b**k and a power b**m (a node or a factor of a product) with m/k an integer,
//    the result is new**(m/k): subs(x**4, x**2, y) = y**2. Other ratios are left alone:
//    y**(3/2) for x**3 would be wrong for negative x;
//  - every rebuilt node goes through its maker, so functions, relations, Max/Min and the
//    connectives fold again; a function symbol rebuilt with new arguments is a plain one.

#include "symbolic/core/basic.h"

namespace symcore {

RCP<const Basic> subs(const RCP<const Basic>& e, const map_basic_basic& replacements);
// Structural replacement only (whole sub-expressions, the numeric coefficients of sums and
// products included), rebuilt through the makers.
RCP<const Basic> xreplace(const RCP<const Basic>& e, const map_basic_basic& replacements);

} // namespace symcore
