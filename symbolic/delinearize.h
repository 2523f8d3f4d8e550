#pragma once

// Delinearisation: a flat index such as N*i + j, affine in the loop-varying symbols with
// coefficients over constant ones, becomes one index per symbol, widest stride first
// ([i, j]), when the split is exact. Otherwise the index stays as it is.
//
// Splitting at stride s is exact only when the whole remainder R that the inner dimensions
// carry (constant offset they absorb included) has 0 <= R <= s - 1 for every value: then the
// dimensions are floor quotients of the flat index, and two flat indices meet exactly when
// their dimensions do, provided both sides use the same strides. Comparing maxima with
// equality allowed is not enough ([4*i + j + 5] meets [4*k]); delinearize_test.cpp pins it.
// Symbols that are loop-varying (not constant, or constant with an update) become dimensions.
// A coefficient proved at most -1 (rows walked downwards, N*(M - 1 - i) + j) gives a mirrored
// dimension q - i of stride N, split only when q - i >= 0 and the same remainder bounds hold;
// both forms are floor quotients of the flat index, so they compare alike.

#include <utility>
#include <vector>

#include "symbolic/assumptions.h"

namespace velk {
namespace symbolic {

// One entry's split: its dimensions, outermost first, and the stride of each. An entry left
// as it is has itself as its only dimension and no strides.
struct DelinearizedEntry {
    Subset dimensions;
    std::vector<Expression> strides;
};

// Every entry split or kept; throws std::out_of_range for a symbol without an assumption.
std::vector<DelinearizedEntry> delinearize_entries(const Subset& subset, const AssumptionMap& assumptions);

// The dimensions of every entry in order: never shorter than the subset.
Subset delinearize(const Subset& subset, const AssumptionMap& assumptions);

// Two subsets of one container, delinearised so that they can be compared dimension by
// dimension: an entry is replaced by its dimensions on both sides when both sides split it
// with structurally equal strides, and kept on both sides otherwise. Dividing one side only
// by a stride would change which elements meet ([2*i] against [4] is not [i] against [4]).
// When the strides differ, the entry of one side is written along the strides of the other
// (the one split finer first), each dimension the quotient of what the wider strides left:
// N*i + i is one dimension of stride N + 1 on its own, but [i, i] at strides [N, 1] beside
// N*i + j, and [4] is [2] beside [2*i]. That split is kept only when the same remainder
// bounds prove it exact. Subsets of different lengths come back unchanged.
std::pair<Subset, Subset> delinearize_pair(const Subset& first, const Subset& second,
                                           const AssumptionMap& first_assumptions,
                                           const AssumptionMap& second_assumptions);

} // namespace symbolic
} // namespace velk
