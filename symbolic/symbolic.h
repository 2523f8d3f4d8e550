#pragma once

// The system's layer over the symbolic core: every size, bound, index, update and condition
// of the representation is built, compared, inspected, substituted and parsed through here.

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "symbolic/core/symcore.h"

namespace velk {
namespace symbolic {

// Handles to immutable nodes. An empty Expression means "unknown".
using Expression = symcore::RCP<const symcore::Basic>;
using Condition = symcore::RCP<const symcore::Boolean>;
using Symbol = symcore::RCP<const symcore::Symbol>;

// One index expression per dimension of a container access.
using Subset = std::vector<Expression>;

// Ordered by the core's name- and value-based order, so iteration is the same in every run.
using SymbolSet = std::set<Symbol, symcore::RCPBasicKeyLess>;
using ExpressionSet = std::set<Expression, symcore::RCPBasicKeyLess>;

Expression integer(std::int64_t value);
Expression zero();
Expression one();

Condition __true__();
Condition __false__();

Expression add(const Expression& a, const Expression& b);
Expression sub(const Expression& a, const Expression& b);
Expression mul(const Expression& a, const Expression& b);
Expression pow(const Expression& a, const Expression& b);

// Decidable relations fold to true or false; a > b and a >= b are held as b < a and b <= a.
Condition Eq(const Expression& a, const Expression& b);
Condition Ne(const Expression& a, const Expression& b);
Condition Lt(const Expression& a, const Expression& b);
Condition Gt(const Expression& a, const Expression& b);
Condition Le(const Expression& a, const Expression& b);
Condition Ge(const Expression& a, const Expression& b);

Condition Not(const Condition& c);
Condition And(const Condition& a, const Condition& b);
Condition Or(const Condition& a, const Condition& b);

Expression min(const Expression& a, const Expression& b);
Expression max(const Expression& a, const Expression& b);

// Deep expansion.
Expression expand(const Expression& e);

// Throws InvalidVELKException for the reserved names "null", "NULL" and "nullptr".
Symbol symbol(const std::string& name);

// The null pointer literal is the symbol "__tovan_nullptr"; it is the only symbol that
// denotes a pointer literal.
Symbol __nullptr__();
bool is_nullptr(const Symbol& s);
bool is_pointer(const Symbol& s);

// Whether the symbol occurs anywhere in e, function-symbol arguments included.
bool uses(const Expression& e, const Symbol& s);
bool uses(const Expression& e, const std::string& name);

// Every plain symbol of e; names of function symbols are not symbols.
SymbolSet atoms(const Expression& e);

// How many nodes e has written out as a tree (a shared part counted wherever it occurs),
// counted only up to limit: a larger e answers limit + 1. Each distinct part is read once, so
// a value that doubles what it reads at every step (k2 = k1*(k1 + 1), ...) is sized at the
// cost of its parts, not of its 2^steps nodes.
std::size_t written_size(const Expression& e, std::size_t limit);

// An integer constant of e (conditions included) outside the signed 64-bit range, or the
// empty handle. Generated code writes integers as C literals (the smallest value as
// (-9223372036854775807 - 1)), and C has no literal for a value beyond: compilers refuse it
// or read it as unsigned.
Expression integer_beyond_64_bits(const Expression& e);
// Whether e is the integer -2^63, which C can write only as an expression.
bool is_smallest_int64(const symcore::Basic& e);

// Structural equality. Both handles must be non-empty; null_safe_eq also takes empty ones.
bool eq(const Expression& a, const Expression& b);
bool null_safe_eq(const Expression& a, const Expression& b);

// Whether e is a boolean expression by its kind: a boolean constant, a relation or a
// connective. Kinds are what the core dispatches on, so this is the test a condition must
// pass before anything reads it as one; the handle's static type proves nothing.
bool is_boolean_kind(const Expression& e);

bool is_true(const Expression& e);
bool is_false(const Expression& e);

// Substitutes new_ for old, matching parts of sums, products and powers as the core does.
Expression subs(const Expression& e, const Expression& old, const Expression& new_);
// As above; throws std::runtime_error when the result is no longer a condition.
Condition subs(const Condition& c, const Expression& old, const Expression& new_);

// Reads expression text ("^" is a power); the words true and false read as 1 and 0.
Expression parse(const std::string& text);

} // namespace symbolic
} // namespace velk
