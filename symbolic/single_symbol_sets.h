#pragma once

// The set tests' answers for accesses in at most one symbol, computed without isl: subsets
// whose every entry is an integer, and one-dimensional accesses a*s + c (integers a and c) in a
// single symbol s whose legacy bounds are integers or absent. For that class the map texts hold
// at most one variable and two integer bounds, so the integer question reduces to an interval
// test; anything outside the class (another form, a Min or symbolic bound, a stride constraint,
// an unsafe name, a missing assumption) answers nullopt and goes to isl. A loop body writing
// many rows out[k*N + i] of one array asks this thousands of times, and so does a long run of
// statements on x[0], x[1], ...; isl spends about a millisecond reading the texts of each
// question.
//
// The answers are those isl gives for the texts of sets.cpp; sets_test.cpp
// ("ShortcutsGiveIslsAnswers") compares both over a grid of forms and bounds, with isl at
// kShortcutMinOperations, below which the shortcuts stand back (isl may give up there).

#include <cstdint>
#include <optional>

#include "symbolic/assumptions.h"

namespace velk {
namespace symbolic {

// The shortcuts apply only while every isl context may spend at least this many operations.
inline constexpr std::uint64_t kShortcutMinOperations = 10000;

// Subsets of one length whose every entry is an integer name one element each: is_subset's
// answer is whether they are equal, is_disjoint's and maps::is_disjoint_isl's whether they
// differ somewhere.
std::optional<bool> constant_subset(const Subset& first, const Subset& second);
std::optional<bool> constant_disjoint(const Subset& first, const Subset& second);

// is_disjoint's range test for [first] against [second], each an integer or a*s + c in a symbol
// of its own side (each side's symbols range over their bounds on their own, also when both
// sides name the same symbol).
std::optional<bool> single_symbol_disjoint(const Expression& first, const Expression& second,
                                           const AssumptionMap& first_assumptions,
                                           const AssumptionMap& second_assumptions);

// is_subset's range test for [first] against [second] when s is a parameter (constant) on both
// sides.
std::optional<bool> single_symbol_subset(const Expression& first, const Expression& second,
                                         const AssumptionMap& first_assumptions,
                                         const AssumptionMap& second_assumptions);

// maps::is_disjoint_isl's test of one position: no element of [first] at one value of indvar is
// an element of [second] at another, when indvar is the only symbol of both.
std::optional<bool> single_symbol_disjoint_across_iterations(const Expression& first, const Expression& second,
                                                            const Symbol& indvar,
                                                            const AssumptionMap& first_assumptions,
                                                            const AssumptionMap& second_assumptions);

} // namespace symbolic
} // namespace velk
