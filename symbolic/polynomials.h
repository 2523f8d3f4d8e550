#pragma once

// Expressions viewed as multivariate polynomials over chosen symbols: their affine
// coefficients, integer polynomial division and the inversion of an affine form.

#include <unordered_map>
#include <utility>
#include <vector>

#include "symbolic/symbolic.h"

namespace velk {
namespace symbolic {

// Expression coefficients over ordered generators; empty when the expression is not a
// polynomial in them.
using Polynomial = symcore::RCP<const symcore::MExprPoly>;
using SymbolVec = std::vector<Symbol>;
using Exponents = symcore::MExprPoly::exponents;
// (exponent vector, coefficient)
using Term = std::pair<Exponents, Expression>;
// Keyed by symbol name.
using AffineCoefficients = std::unordered_map<Symbol, Expression, symcore::RCPBasicHash, symcore::RCPBasicKeyEq>;

// The reserved key of the constant term in AffineCoefficients.
Symbol constant_symbol();

// Generators are the symbols in the set order, so position k of an exponent vector belongs to
// the k-th symbol of that order. Not expanded first.
Polynomial polynomial(const Expression& e, const SymbolVec& symbols);

// The lexicographically greatest term; ((), 0) for the zero polynomial.
Term get_leading_term(const Polynomial& p);

// Every listed symbol (0 when absent) and the constant term; empty when some term has total
// degree above 1. The list must be in the set order the polynomial was built with.
AffineCoefficients affine_coefficients(const Polynomial& p, const SymbolVec& symbols);

// Integer polynomial division one leading term at a time: (quotient, remainder).
std::pair<Expression, Expression> polynomial_div(const Expression& a, const Expression& b);

// Solves the affine form of s held in the map for s: (s - b) div a; empty when s has no
// coefficient or it is 0.
Expression affine_inverse(AffineCoefficients coefficients, const Symbol& s);

} // namespace symbolic
} // namespace velk
