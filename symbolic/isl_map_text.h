#pragma once

// The integer-set map texts the set tests hand to isl: index expressions become the outputs
// of a map whose input dimensions are the loop-varying symbols, whose parameters are the
// constant ones, and whose constraints are the symbols' legacy bounds. Every expression is
// spelled by the process-wide C printer.
//
// Names and expressions are spliced into isl's notation, so anything isl would read with
// another meaning than C gives an empty text instead: a name that is no plain identifier, is
// an isl keyword or collides with a generated name, and any expression kind other than
// integers, symbols, sums, products, min, max and iabs (isl reads "i/2" as an exact quotient).
// A stride constraint is written only for a loop walking upward by an integer step from an
// integer tight lower bound. isl_map_text_test.cpp pins the refusals.

#include <string>
#include <tuple>

#include "symbolic/assumptions.h"

namespace velk {
namespace symbolic {

// Whether the texts may splice the name in: a plain identifier, no isl keyword, no generated name.
bool is_isl_safe_name(const std::string& name);

// The C text of a relation (<=, <, ==, !=); empty for anything else, for a side that is
// infinite, and for a relation isl would not read as C means it.
std::string constraint_to_isl_str(const Expression& constraint);

// The legacy bounds of the symbols not yet in seen as relations ("0 <= i", "i <= -1 + N"),
// following the symbols of each bound in turn; a Min upper bound (Max lower bound) gives one
// relation per argument. Every symbol contributes once: seen is updated.
ExpressionSet generate_constraints(const SymbolSet& symbols, const AssumptionMap& assumptions, SymbolSet& seen);

// Whether expression_to_map_str's text names only elements the expressions take: every
// loop-varying symbol steps by 1 either way, or by a stride its text writes. A covering side
// whose stride is dropped would claim elements the loop skips.
bool strides_are_kept(const Subset& expressions, const AssumptionMap& assumptions);

// "[params] -> { [dims] -> [expressions]  : constraints }", parameters sorted by name. Empty
// when the text cannot be written faithfully (see above). A symbol of the expressions without
// an assumption throws std::out_of_range.
std::string expression_to_map_str(const Subset& expressions, const AssumptionMap& assumptions);

// Whether a symbol of the expressions is a parameter of the intersection texts below: not
// indvar and constant in both maps, so it holds one value in both iterations compared. A
// symbol without an assumption throws std::out_of_range.
bool is_shared_constant(const Symbol& s, const Symbol& indvar, const AssumptionMap& first_assumptions,
                        const AssumptionMap& second_assumptions);

// For two accesses in a loop over indvar: the first map with its dimensions suffixed "_1",
// the second with "_2", and the relation from a point of the second to a point of the first
// at another value of indvar. A symbol, of the expressions or only of their bounds, is a
// parameter only when both maps mark it constant.
// Three empty texts when they cannot be written faithfully; a symbol without an assumption
// where one is needed throws std::out_of_range.
std::tuple<std::string, std::string, std::string> expressions_to_intersection_map_str(
    const Subset& first, const Subset& second, const Symbol& indvar, const AssumptionMap& first_assumptions,
    const AssumptionMap& second_assumptions);

} // namespace symbolic
} // namespace velk
