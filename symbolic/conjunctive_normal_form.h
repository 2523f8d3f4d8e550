#pragma once

// Conditions as conjunctions of clauses, each clause a disjunction of literal conditions.
// Purely syntactic: negations are pushed down to the relations and disjunction is distributed
// over conjunction; nothing is simplified, merged or dropped.

#include <exception>
#include <string>
#include <vector>

#include "symbolic/symbolic.h"

namespace velk {
namespace symbolic {

// Literals of a clause are joined by disjunction, the clauses by conjunction.
using CNF = std::vector<std::vector<Condition>>;

class CNFException : public std::exception {
public:
    explicit CNFException(const std::string& message) : message_(message) {}
    const char* what() const noexcept override { return message_.c_str(); }

private:
    std::string message_;
};

// Throws CNFException for a negated connective that is not binary and for a negation of any
// other boolean kind. The clause count of a disjunction is the product of its operands'.
CNF conjunctive_normal_form(const Condition& c);

// a or b: every clause of a joined with every clause of b, in order. Empty if either is.
CNF distribute_or(const CNF& a, const CNF& b);

} // namespace symbolic
} // namespace velk
