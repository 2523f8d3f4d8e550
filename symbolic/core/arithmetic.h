#pragma once

// Canonical arithmetic: every result is already in canonical form.
//  - numbers fold; a term 0 and a factor 1 vanish; a product with 0 is 0;
//  - like terms combine (n + n = 2*n, n + 10 - n = 10);
//  - equal bases merge (i*i = i**2, x**a * x**b = x**(a+b) for numeric exponents);
//  - x**0 = 1, x**1 = x, integer powers of exact numbers fold, (x*y)**k distributes for
//    integer k, (x**a)**k = x**(a*k) for integer k;
//  - a boolean factor of a product stays unchanged (and a truth value times itself is itself);
//  - mul keeps 2*(a + b), but a multiple of a sum joins a sum term by term, since a sum never
//    holds a sum: x + 2*(a + b) = x + 2*a + 2*b;
//  - only an exact 1 or 0 vanishes: 1.0*x stays a product, x + 0.0 is x;
//  - integer powers whose result would exceed about a million bits stay unevaluated;
//  - a double's reciprocal d**-1 folds only when it is exact (d a power of two): x / 3.0
//    stays a quotient, since x * 0.333... differs from C's x / 3.0 in the last bit.

#include "symbolic/core/add.h"
#include "symbolic/core/mul.h"
#include "symbolic/core/pow.h"

namespace symcore {

RCP<const Basic> add(const RCP<const Basic>& a, const RCP<const Basic>& b);
RCP<const Basic> add(const vec_basic& terms);
RCP<const Basic> sub(const RCP<const Basic>& a, const RCP<const Basic>& b);
RCP<const Basic> neg(const RCP<const Basic>& a);
RCP<const Basic> mul(const RCP<const Basic>& a, const RCP<const Basic>& b);
RCP<const Basic> mul(const vec_basic& factors);
// Exact quotient a * b**-1 (not integer division).
RCP<const Basic> div(const RCP<const Basic>& a, const RCP<const Basic>& b);
RCP<const Basic> pow(const RCP<const Basic>& base, const RCP<const Basic>& exp);

// Deep expansion: products distribute over sums, positive integer powers of sums multiply out,
// recursively inside every argument.
RCP<const Basic> expand(const RCP<const Basic>& e);

// Splits e into numerator and denominator: factors with negative numeric exponents and the
// denominator of a rational coefficient go below.
void as_numer_denom(const RCP<const Basic>& e, RCP<const Basic>& numer, RCP<const Basic>& denom);

// e's kind rebuilt from new arguments through that kind's maker, so the result folds again;
// a function symbol comes back plain. Leaves (numbers, symbols, constants) come back as e.
RCP<const Basic> rebuild(const RCP<const Basic>& e, const vec_basic& args);

// Canonical rebuild of every node through its maker; the fallback simplification.
RCP<const Basic> simplify(const RCP<const Basic>& e);

} // namespace symcore
