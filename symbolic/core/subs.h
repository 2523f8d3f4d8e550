#pragma once

// Substitution with substituting (not merely replacing) semantics:
//  - any sub-expression equal to a key is replaced;
//  - in a sum, the constant and each term's coefficient are matched too:
//    subs(2*x + 1, 2, y) = x*y + 1;
//  - in a product, factor by factor on base**exp and on the coefficient; a factor that becomes
//    0 makes the product 0;
//  - for a key b**k and a node b**m with m/k a number, the result is new**(m/k):
//    subs(x**4, x**2, y) = y**2;
//  - every rebuilt node goes through its maker, so functions, relations, Max/Min and the
//    connectives fold again; a function symbol rebuilt with new arguments is a plain one.

#include "symbolic/core/basic.h"

namespace symcore {

RCP<const Basic> subs(const RCP<const Basic>& e, const map_basic_basic& replacements);
// Structural replacement only (whole sub-expressions), rebuilt through the makers.
RCP<const Basic> xreplace(const RCP<const Basic>& e, const map_basic_basic& replacements);

} // namespace symcore
